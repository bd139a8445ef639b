"""Prints where, under an install prefix, the interpreter running this looks
for packages with compiled extensions: lib/python3.11/dist-packages for
Debian's /usr/bin/python3, lib/python3.X/site-packages for most others.

Debian's default scheme (posix_local) is that of the prefix /usr/local and
writes it as {base}/local/lib/...: under the install prefix the "local/" is the
prefix itself, so it is left out.
"""

import os
import sysconfig

scheme = sysconfig.get_default_scheme() if hasattr(sysconfig, "get_default_scheme") else None
base = "/install-prefix"
where = {"base": base, "platbase": base}
path = sysconfig.get_path("platlib", scheme, vars=where) if scheme else sysconfig.get_path("platlib", vars=where)
relative = os.path.relpath(path, base).replace(os.sep, "/")
if scheme == "posix_local" and relative.startswith("local/"):
    relative = relative[len("local/") :]
print(relative)
