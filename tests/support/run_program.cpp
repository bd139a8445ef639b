/*
 * Starts programs with fork and execv and turns their end into one status number. runProgram stays
 * with the child, moving its three streams through pipes until it closes its output, while
 * BackgroundProgram returns at once and leaves the output in files. Both report 126 when the
 * child's setup fails and 127 when the program cannot be executed. The remaining functions handle
 * the scratch directory and the text files around such a run.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pointsnow::testing {

namespace fs = std::filesystem;

namespace {

// Folds both kinds of ending into one number, as shells do: a child killed by SIGKILL (9) gives
// 128 + 9 = 137.
int exitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// One poll loop serves input, output and errors together. Handling them one after another could
// deadlock, with the child blocked on a full pipe that nobody is reading.
ProgramResult runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& workingDir,
                         const std::string& input) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must drop its copy of the write end of its own input, or it would never see the
    // end of that input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (chdir(workingDir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::string programText = program.string();
    argv.push_back(programText.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv does not search PATH, and a relative program path is resolved from workingDir, because
    // chdir has already happened.
    execv(programText.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers the child inherited from the test process.
    _exit(127);
  }
  // The parent gives up the child's ends; while it held a write end, reading that pipe would never
  // reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  ProgramResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // Non-blocking, so that writing a long input takes what fits in the pipe and returns to the
    // loop instead of stalling it.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outOpen) {
      fds[n] = {outPipe[0], POLLIN, 0};
      outIndex = n++;
    }
    if (errOpen) {
      fds[n] = {errPipe[0], POLLIN, 0};
      errIndex = n++;
    }
    if (inFd >= 0) {
      fds[n] = {inFd, POLLOUT, 0};
      inIndex = n++;
    }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    // Reads at most one buffer per poll. A read of 0 bytes means the write ends are closed, which
    // clears the flag and takes the pipe out of the next poll.
    auto drain = [&](int index, int fd, std::string& sink, bool& open) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = read(fd, buffer, sizeof buffer);
      if (r > 0)
        sink.append(buffer, static_cast<std::size_t>(r));
      else
        open = false;
    };
    drain(outIndex, outPipe[0], result.out, outOpen);
    drain(errIndex, errPipe[0], result.err, errOpen);
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = exitStatus(status);
  return result;
}

// Returns without knowing whether the program could be started; a failure in the child shows up
// later as 126 or 127 from wait().
BackgroundProgram::BackgroundProgram(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& workingDir, const fs::path& outFile, const fs::path& errFile) {
  // Everything the child needs is made before the fork.
  std::string programText = program.string();
  std::vector<std::string> copies = args;
  std::vector<char*> argv{programText.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = outFile.string();
  const std::string err = errFile.string();
  const std::string dir = workingDir.string();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // The files are opened before chdir, so relative names refer to the test's directory, not to
    // workingDir.
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || outFd < 0 || errFd < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // The test's own signal mask and dispositions are not the program's.
    sigset_t none;
    // A blocked signal stays blocked across execv, and signal() could then go unanswered.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    execv(programText.c_str(), argv.data());
    _exit(127);
  }
  pid_ = pid;
}

// A negative status_ means the child has not been reaped yet. SIGKILL cannot be caught or ignored,
// so the waitpid that follows will end.
BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

// Once wait() has reaped the child, its process number may belong to another process, so nothing
// is sent.
void BackgroundProgram::signal(int signalNumber) {
  if (status_ < 0) kill(pid_, signalNumber);
}

// The status is kept, so further calls return it without waiting again. An interrupted waitpid is
// repeated.
int BackgroundProgram::wait() {
  if (status_ < 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = exitStatus(status);
  }
  return status_;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "pointsnow-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Empty lines inside the text are kept, but a final line end adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

}  // namespace pointsnow::testing
