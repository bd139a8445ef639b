// The members file: what it refuses (message, line, column) before any member
// runs, and what it reads: the CSV layout, the columns and the values they
// set, read to the same floats as the input files read them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "pointsnow/deck.hpp"
#include "pointsnow/ensemble.hpp"
#include "tests/run/deck.hpp"
#include "tests/run/input_error.hpp"
#include "tests/support/run_program.hpp"

namespace pointsnow {
namespace {

using testing::inputErrorOf;

// Follows the members file from text to changed run inputs: parseMembersTable splits the text into
// a header, rows and line numbers, parseMembers turns the rows into members with overrides, and
// memberInputs applies one member to a base deck. The helper membersOf joins the first two steps,
// so a refusal from either reaches the tests the same way. Refusals are compared as whole
// messages; what is read is compared as cells, as overrides and, against a parameter file, as the
// bits of the floats.
std::vector<Member> membersOf(const std::string& text, const std::string& source = "members.csv") {
  return parseMembers(parseMembersTable(text, source));
}

// One refused text with its expected error. The name ends up in the test's name, so it must be
// unique among the cases and hold letters, digits and underscores alone; the message is compared
// whole, so a change of wording in the parser has to be made here too.
struct RefusedCase {
  const char* name;
  const char* text;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedCase; a failure then shows the case name in place of the struct's raw contents.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedMembersFile : public ::testing::TestWithParam<RefusedCase> {};

// Table and member stages run together here, so a case passes whichever of the two refuses the
// text. The lambda needs no capture because GetParam is static.
TEST_P(RefusedMembersFile, NamesTheLineAndTheColumn) {
  EXPECT_EQ(GetParam().message, inputErrorOf([] { membersOf(GetParam().text); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMembersFile,
    ::testing::Values(
        RefusedCase{"empty_file", "",
                    "members.csv: the members file is empty: expected a header row naming the columns"},
        RefusedCase{"only_blank_lines", "\n  \r\n\n",
                    "members.csv: the members file is empty: expected a header row naming the columns"},
        RefusedCase{"no_member_column", "name,snowDensity\na,400\n",
                    "members.csv:1: column name: unknown column: expected member, control, slope, aspect, latitude, "
                    "radiationOption, a parameter (rainThreshold, snowDensity, ... or param1 to param32) or a site "
                    "value (driftFactor, canopyCover, ... or site1 to site9)"},
        RefusedCase{"member_column_missing", "snowDensity\n400\n",
                    "members.csv:1: no column member: one column must be named member, to name each member"},
        RefusedCase{"unknown_column_after_blank_lines", "\n\nmember,snowDensity,colour\na,400,red\n",
                    "members.csv:3: column colour: unknown column: expected member, control, slope, aspect, "
                    "latitude, radiationOption, a parameter (rainThreshold, snowDensity, ... or param1 to param32) "
                    "or a site value (driftFactor, canopyCover, ... or site1 to site9)"},
        RefusedCase{"column_in_other_case", "member,snowdensity\na,400\n",
                    "members.csv:1: column snowdensity: unknown column (names are case-sensitive: did you mean "
                    "snowDensity?): expected member, control, slope, aspect, latitude, radiationOption, a parameter "
                    "(rainThreshold, snowDensity, ... or param1 to param32) or a site value (driftFactor, "
                    "canopyCover, ... or site1 to site9)"},
        RefusedCase{"column_misspelt", "member,snowDenisty\na,400\n",
                    "members.csv:1: column snowDenisty: unknown column (did you mean snowDensity?): expected member, "
                    "control, slope, aspect, latitude, radiationOption, a parameter (rainThreshold, snowDensity, ... "
                    "or param1 to param32) or a site value (driftFactor, canopyCover, ... or site1 to site9)"},
        RefusedCase{"position_beyond_the_file", "member,param33\na,1\n",
                    "members.csv:1: column param33: unknown column: expected member, control, slope, aspect, "
                    "latitude, radiationOption, a parameter (rainThreshold, snowDensity, ... or param1 to param32) "
                    "or a site value (driftFactor, canopyCover, ... or site1 to site9)"},
        RefusedCase{"position_with_a_leading_zero", "member,site05\na,1\n",
                    "members.csv:1: column site05: unknown column: expected member, control, slope, aspect, "
                    "latitude, radiationOption, a parameter (rainThreshold, snowDensity, ... or param1 to param32) "
                    "or a site value (driftFactor, canopyCover, ... or site1 to site9)"},
        RefusedCase{"one_value_by_name_and_position", "member,snowDensity,param7\na,400,500\n",
                    "members.csv:1: column param7: it sets the same value as column snowDensity (column 2)"},
        RefusedCase{"site_value_twice", "member,site5,canopyCover\na,0.1,0.2\n",
                    "members.csv:1: column canopyCover: it sets the same value as column site5 (column 2)"},
        RefusedCase{"member_column_twice", "member,slope,member\na,1,b\n",
                    "members.csv:1: column member: the column is given twice (columns 1 and 3)"},
        RefusedCase{"header_cell_empty", "member,snowDensity,\na,400,\n",
                    "members.csv:1: column 3: the header cell is empty: every column needs a name"},
        RefusedCase{"row_with_fewer_cells", "member,snowDensity,slope\na,400,1\nb,400\n",
                    "members.csv:3: 2 cells, the header has 3 columns"},
        RefusedCase{"row_with_more_cells", "member\na\nb,1\n", "members.csv:3: 2 cells, the header has 1 column"},
        RefusedCase{"quote_not_closed", "member,control\na,\"x.dat\nb,y\n",
                    "members.csv:2: column 2: the quoted cell is not closed: the file ends before its closing quote"},
        RefusedCase{"text_after_a_closing_quote", "member,control\na,\"x\"y\n",
                    "members.csv:2: column 2: text after the closing quote of a quoted cell (a comma or the line end "
                    "must follow it)"},
        RefusedCase{"member_without_a_name", "member,snowDensity\na,400\n,500\n",
                    "members.csv:3: column member: the member has no name"},
        RefusedCase{"member_name_with_a_blank", "member\n\"a b\"\n",
                    "members.csv:2: column member: \"a b\" is not a member name: use letters, digits, '-', '_' and "
                    "'.' only"},
        RefusedCase{"member_name_with_a_slash", "member\nsite/a\n",
                    "members.csv:2: column member: \"site/a\" is not a member name: use letters, digits, '-', '_' "
                    "and '.' only"},
        RefusedCase{"member_repeated", "member,snowDensity\nm1,400\nm2,410\n\nm1,420\n",
                    "members.csv:5: column member: the member m1 is already the member of line 2: member names must "
                    "be unique"},
        RefusedCase{"real_not_a_number", "member,slope,snowDensity\na,1,400\nb,2,abc\n",
                    "members.csv:3: column snowDensity: expected a real number, found \"abc\""},
        RefusedCase{"real_with_a_unit", "member,canopyHeight\na,15m\n",
                    "members.csv:2: column canopyHeight: expected a real number, found \"15m\""},
        RefusedCase{"real_with_two_signs", "member,param1\na,+-3\n",
                    "members.csv:2: column param1: expected a real number, found \"+-3\""},
        RefusedCase{"real_beyond_a_float", "member,airPressure\na,1e39\n",
                    "members.csv:2: column airPressure: expected a real number within the range of a 4-byte real, "
                    "found \"1e39\""},
        RefusedCase{"real_not_finite", "member,latitude\na,nan\n",
                    "members.csv:2: column latitude: expected a finite real number, found \"nan\""},
        RefusedCase{"option_not_an_integer", "member,radiationOption\na,1.5\n",
                    "members.csv:2: column radiationOption: expected an integer, found \"1.5\""},
        RefusedCase{"option_beyond_an_integer", "member,radiationOption\na,99999999999\n",
                    "members.csv:2: column radiationOption: expected an integer within the range of a 4-byte "
                    "integer, found \"99999999999\""},
        RefusedCase{"control_characters_quoted_back", "member,slope\na,\"1\x01\"\n",
                    "members.csv:2: column slope: expected a real number, found \"1\\x01\""}),
    [](const ::testing::TestParamInfo<RefusedCase>& c) { return std::string(c.param.name); });

TEST(MembersFile, ReadsTheCsvLayoutsOfSpreadsheetsAndEditors) {
  // A byte order mark, CR LF line ends, blanks around cells, quoted cells
  // with commas, doubled quotes and a line end, blank lines, empty cells, no
  // line end at the end.
  const std::string text =
      "\xEF\xBB\xBFmember , control ,slope\r\n"
      "\r\n"
      "  a ,\"sites/x, north/control.dat\",  12.5 \r\n"
      "b,\"say \"\"hi\"\"\r\nthere\",\r\n"
      "c,,-3";
  const MembersTable table = parseMembersTable(text, "runs/members.csv");
  // The byte order mark must not stick to the first name, or the column member would not be
  // recognised.
  EXPECT_EQ((std::vector<std::string>{"member", "control", "slope"}), table.columns);
  EXPECT_EQ(1, table.headerLine);
  ASSERT_EQ(3u, table.rows.size());
  // A row spanning two lines is known by its first one, so b has 4 and c has 6.
  EXPECT_EQ((std::vector<int>{3, 4, 6}), table.lines);
  EXPECT_EQ((std::vector<std::string>{"a", "sites/x, north/control.dat", "12.5"}), table.rows[0]);
  // Doubled quotes become single ones and the CR LF inside the quotes is kept as it is; the comma
  // before the row's end yields a last, empty cell, so the row still has three.
  EXPECT_EQ((std::vector<std::string>{"b", "say \"hi\"\r\nthere", ""}), table.rows[1]);
  EXPECT_EQ((std::vector<std::string>{"c", "", "-3"}), table.rows[2]);
}

TEST(MembersFile, ReadsAFileAndNamesAMissingOne) {
  testing::ScratchDir dir;
  testing::writeFile(dir / "members.csv", "member,slope\na,1\n");
  const MembersTable table = readMembersFile((dir / "members.csv").string());
  EXPECT_EQ(1u, table.rows.size());
  const std::string missing = (dir / "none.csv").string();
  EXPECT_EQ("cannot open the members file \"" + missing + "\": No such file or directory",
            inputErrorOf([&] { readMembersFile(missing); }));
}

TEST(MembersFile, EachColumnSetsItsValue) {
  // The first row fills all ten columns, the second leaves all but the name empty, the third gives
  // just an absolute control path. The source lies in the folder runs, which matters for the
  // relative control path.
  const std::vector<Member> members = membersOf(
      "member,snowDensity,param1,canopyCover,site9,slope,aspect,latitude,radiationOption,control\n"
      "all,350,+2.5,0.5,1.5D1,10,180,-45.5,3,other/control.dat\n"
      "none,,,,,,,,,\n"
      "abs,,,,,,,,,/decks/control.dat\n",
      "runs/members.csv");
  ASSERT_EQ(3u, members.size());
  const Member& all = members[0];
  EXPECT_EQ("all", all.name);
  EXPECT_EQ(2, all.line);
  EXPECT_EQ("runs/members.csv", all.source);
  EXPECT_EQ("runs/other/control.dat", all.control.value_or("none"));  // relative to the members file
  using Target = Override::Target;
  // Ten columns less member and control leave eight overrides, kept in column order.
  ASSERT_EQ(8u, all.overrides.size());
  // The seven overrides with a real value; the eighth holds an integer and is checked after the
  // loop. A parameter or site column becomes its position, so snowDensity gives element 7 and
  // canopyCover element 5, while slope, aspect and latitude have element 0. The text 1.5D1 uses
  // the Fortran exponent letter and reads as 15.
  const struct {
    Target target;
    int element;
    float value;
  } expected[] = {{Target::param, 7, 350.0f},   {Target::param, 1, 2.5f},  {Target::site, 5, 0.5f},
                  {Target::site, 9, 15.0f},     {Target::slope, 0, 10.0f}, {Target::aspect, 0, 180.0f},
                  {Target::latitude, 0, -45.5f}};
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(expected[n].target, all.overrides[n].target);
    EXPECT_EQ(expected[n].element, all.overrides[n].element);
    EXPECT_EQ(expected[n].value, all.overrides[n].value);
  }
  EXPECT_EQ(Target::radiationOption, all.overrides[7].target);
  EXPECT_EQ(3, all.overrides[7].integerValue);

  EXPECT_TRUE(members[1].overrides.empty());  // empty cells keep the base values
  EXPECT_FALSE(members[1].control.has_value());
  // An absolute path is not joined to the members file's folder.
  EXPECT_EQ("/decks/control.dat", members[2].control.value_or("none"));
}

TEST(MembersFile, MemberInputsReplaceOnlyTheirValuesAndSayWhoChangedThem) {
  // The base values differ from those the first member sets, so a value left unreplaced shows up.
  RunInputs base;
  base.params.snowDensity = 450.0f;
  base.params.rainThreshold = 3.0f;
  base.site.canopyCover = 0.8f;
  base.geometry = {5.0f, 90.0f, 45.0f};
  base.radiationOption = 1;
  base.names = {"deck/param.dat", "deck/site.dat", "deck/forcing.dat"};
  const std::vector<Member> members =
      membersOf("member,param7,canopyCover,latitude,radiationOption\nm,300,,60,2\nn,,,,\n");

  // Member m sets parameter 7, the latitude and the radiation option; its canopyCover cell is
  // empty, so the base's 0.8 has to come through.
  const RunInputs changed = memberInputs(base, members[0]);
  EXPECT_EQ(300.0f, changed.params.snowDensity);
  EXPECT_EQ(3.0f, changed.params.rainThreshold);
  EXPECT_EQ(0.8f, changed.site.canopyCover);
  EXPECT_EQ(5.0f, changed.geometry.slope);
  EXPECT_EQ(60.0f, changed.geometry.latitude);
  EXPECT_EQ(2, changed.radiationOption);
  // The note names the members file and the row's line, so a later message about a value can point
  // to the place that set it.
  EXPECT_EQ("deck/param.dat, changed by members.csv:2", changed.names.paramFile);
  // The latitude alone brings this note: the site file holds the geometry too, and no site value
  // was changed.
  EXPECT_EQ("deck/site.dat, changed by members.csv:2", changed.names.siteFile);
  EXPECT_EQ("deck/forcing.dat", changed.names.forcingFile);

  const RunInputs same = memberInputs(base, members[1]);
  EXPECT_EQ("deck/param.dat", same.names.paramFile);
  EXPECT_EQ("deck/site.dat", same.names.siteFile);
  EXPECT_EQ(450.0f, same.params.snowDensity);
}

// A value in the members file is the float the same text gives in a
// parameter file: a member and a deck with the value written in it run alike.
TEST(MembersFile, ValuesReadToTheFloatsOfTheInputFiles) {
  // Texts at the edges of float conversion: the largest float, the smallest subnormal and normal
  // ones, digits beyond float precision, a D exponent, a plus sign and a negative zero.
  const char* texts[] = {
      "0.1",       "450",       "1.00000005",     "3.4028235e38",         "1e-45", "1.5D-3", "+7.25", "-0.0", "0.0654",
      "123456789", "2.0000001", "1.17549435e-38", "0.3333333333333333333"};
  testing::ScratchDir dir;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Parameter 19 is read and not used: any value passes the start-up checks.
    testing::Deck deck;
    // The 13 characters replaced are the text searched for, so the trailing blank is put back to
    // keep the next value apart. The search must succeed: with npos as the position, replace would
    // throw.
    deck.param.replace(deck.param.find("0.0654 1.0 0 "), 13, std::string("0.0654 1.0 ") + text + " ");
    deck.writeTo(dir);
    const Deck read = readDeck((dir / "control.dat").string(), RelativeNames::fromControlFolder);
    const std::vector<Member> members = membersOf(std::string("member,param19\nm,") + text + "\n");
    ASSERT_EQ(1u, members[0].overrides.size());
    // Bits are compared because == takes -0.0 and 0.0 for equal, and the sign must survive both
    // readers.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read.inputs.params.unused19),
              std::bit_cast<std::uint32_t>(members[0].overrides[0].value));
  }
}

}  // namespace
}  // namespace pointsnow
