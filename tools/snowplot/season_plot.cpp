/*
 * Draws a whole model run as one SVG page: a heading with totals, four panels over the run's time
 * axis and one panel with the energy terms of a single week. The table's columns are converted to
 * drawing units once, then each panel reduces its curves to buckets, derives a value range from
 * them, widens it to round ticks and paints axes, areas and lines in that order, since later SVG
 * elements cover earlier ones. A running top position places the panels below one another, so they
 * have to be opened in page order. The page height is set last, when that position is known.
 */
#include "tools/snowplot/season_plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/common/file_output.hpp"
#include "tools/common/number_text.hpp"
#include "tools/snowplot/svg_document.hpp"

namespace pointsnow::tools {

namespace {

// Page layout, px.
constexpr double pageWidth = 960.0;
// The plot area is 936 - 72 = 864 px wide. The left margin has to hold the tick numbers, which end
// 6 px before the plot, and the turned unit text centred 50 px before it.
constexpr double plotLeft = 72.0;
constexpr double plotRight = 936.0;
constexpr double titleTop = 30.0;
constexpr double headingLineHeight = 17.0;     // of the 13 px lines under the title
constexpr double headingGap = 21.0;            // from the last of them to the first panel
// Spread over the 864 px of the plot's width this leaves about 6.9 px per character.
constexpr std::size_t headingLineChars = 125;  // characters of a 13 px line under the title at most
constexpr double panelTitleHeight = 24.0;      // from a panel's top to its plot area
constexpr double axisLabelHeight = 22.0;       // below a plot area
constexpr double panelGap = 22.0;
constexpr double legendRowHeight = 18.0;  // a legend that does not fit beside its heading
// The text is not measured here, so legend positions and the choice to leave out a time label rest
// on this estimate.
constexpr double approxCharWidth = 7.0;   // of 12 px text, for laying out legends
// An aim, not a limit: rounding to a nice step and widening the range can give a few more or fewer
// ticks.
constexpr int targetTickCount = 5;

constexpr double metresToMillimetres = 1000.0;
// 1 kJ/h is 1000 J in 3600 s, so 360 kJ/h becomes 100 W.
constexpr double kilojoulesPerHourToWatts = 1.0 / 3.6;
constexpr double daysPerWeek = 7.0;

// Colours of the quantities, the same wherever they appear.
constexpr const char* groundSnowLine = "#2f6db3";
constexpr const char* groundSnowFill = "#cfe0f5";
constexpr const char* canopySnowLine = "#2e7d4f";
constexpr const char* canopySnowFill = "#cde8d6";
constexpr const char* airBandFill = "#f6c7c2";
constexpr const char* airLine = "#c0392b";
constexpr const char* surfaceLine = "#1f4e8c";
constexpr const char* precipitationLine = "#555555";
constexpr const char* meltLine = "#2f6db3";
constexpr const char* sublimationLine = "#8e44ad";
constexpr const char* shortwaveLine = "#e08e0b";
constexpr const char* longwaveLine = "#7b4fa0";
constexpr const char* sensibleLine = "#c0392b";
constexpr const char* latentLine = "#16a085";
constexpr const char* netLine = "#222222";
constexpr const char* weekShade = "#fdf2d0";
constexpr const char* observedMarker = "#d35400";
constexpr const char* noteText = "#7a3e00";

// Frame::y divides by high - low, so the two must differ before drawing; niceTicks sees to that.
struct Range {
  double low = 0.0;
  double high = 1.0;
};

// Maps data to the page within one plot area.
struct Frame {
  double left, top, width, height;
  double dayLow, dayHigh;
  // Filled in by the panel after it has reduced its data. Points placed before that would be
  // scaled to the default 0 to 1.
  Range values;
  // Days outside dayLow to dayHigh land outside the plot area; nothing is clipped here, so callers
  // limit the day themselves where it matters.
  double x(double day) const { return left + (day - dayLow) / (dayHigh - dayLow) * width; }
  // Page coordinates grow downwards, hence the subtraction: with top 100, height 190 and values 0
  // to 200, the value 50 lies at 100 + 190 - 47.5 = 242.5.
  double y(double value) const { return top + height - (value - values.low) / (values.high - values.low) * height; }
  double bottom() const { return top + height; }
};

// One decimated curve: per bucket of rows the time, lowest, highest, mean and
// last value; buckets without a finite value are gaps.
struct Bucket {
  double day = 0.0;
  double low = 0.0;
  double high = 0.0;
  double mean = 0.0;
  double last = 0.0;
  // When false, the zeros in the value fields mean nothing and must not be drawn or enter a range.
  bool valid = false;
};

// Reduces the rows [begin, end) to at most about maxPoints buckets of equal row count, the last
// one possibly shorter. An empty row range gives no buckets.
std::vector<Bucket> decimate(const std::vector<double>& days, const std::vector<double>& values, std::size_t begin,
                             std::size_t end, std::size_t maxPoints) {
  const std::size_t count = end - begin;
  // Rows per bucket, rounded up: 8760 rows at 600 points give 9359 / 600 = 15 rows, hence 584
  // buckets. Rounding down would give 14 rows and 626 buckets, more than asked for.
  const std::size_t size = std::max<std::size_t>(1, (count + maxPoints - 1) / std::max<std::size_t>(1, maxPoints));
  std::vector<Bucket> buckets;
  for (std::size_t first = begin; first < end; first += size) {
    const std::size_t last = std::min(end, first + size);
    Bucket bucket;
    // Midway between the ends of the bucket's first and last step; for a bucket of one row this is
    // the end of that step.
    bucket.day = 0.5 * (days[first] + days[last - 1]);
    double sum = 0.0;
    int finite = 0;
    for (std::size_t i = first; i < last; ++i) {
      const double v = values[i];
      if (!std::isfinite(v)) continue;
      // The first finite value replaces the initial zero. Otherwise a bucket of temperatures from
      // -8 to -3 would report 0 as its highest.
      bucket.low = finite == 0 ? v : std::min(bucket.low, v);
      bucket.high = finite == 0 ? v : std::max(bucket.high, v);
      bucket.last = v;
      sum += v;
      ++finite;
    }
    bucket.valid = finite > 0;
    if (bucket.valid) bucket.mean = sum / finite;
    buckets.push_back(bucket);
  }
  return buckets;
}

enum class Pick { low, high, mean, last };

double picked(const Bucket& b, Pick pick) {
  switch (pick) {
    case Pick::low:
      return b.low;
    case Pick::high:
      return b.high;
    case Pick::mean:
      return b.mean;
    // Stands for Pick::last and also gives the function a return value on the remaining path.
    default:
      return b.last;
  }
}

// Runs of valid buckets, each a separate piece of curve.
std::vector<std::vector<Point>> curvePieces(const Frame& frame, const std::vector<Bucket>& buckets, Pick pick) {
  std::vector<std::vector<Point>> pieces(1);
  for (const auto& b : buckets) {
    if (!b.valid) {
      // A new piece is started just when the current one has points, so several gaps in a row do
      // not pile up empty pieces. The last piece can still be empty, after a gap at the end or
      // when no bucket is valid.
      if (!pieces.back().empty()) pieces.emplace_back();
      continue;
    }
    pieces.back().push_back({frame.x(b.day), frame.y(picked(b, pick))});
  }
  return pieces;
}

// With first set, the range passed in is dropped as soon as a valid bucket turns up; otherwise it
// is extended, so its bounds stay inside the result. Without valid buckets it comes back
// unchanged, which lets calls be chained over several curves.
Range dataRange(const std::vector<Bucket>& buckets, Range range, bool first) {
  for (const auto& b : buckets) {
    if (!b.valid) continue;
    if (first) {
      range = {b.low, b.high};
      first = false;
    }
    range.low = std::min(range.low, b.low);
    range.high = std::max(range.high, b.high);
  }
  return range;
}

// A step of 1, 2 or 5 times a power of ten near range/count.
double niceStep(double span, int count) {
  // The span must be above zero for the logarithm. A span of 187 over 5 gives raw 37.4, power 10
  // and scaled 3.74, which is rounded to 5, so the step is 50.
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double scaled = raw / power;
  const double nice = scaled < 1.5 ? 1.0 : scaled < 3.5 ? 2.0 : scaled < 7.5 ? 5.0 : 10.0;
  return nice * power;
}

// Widens a range to whole tick steps and returns the ticks.
std::vector<double> niceTicks(Range& range) {
  // Equal bounds would give a zero span. A curve constant at 40 gets a pad of 4 and the range 36
  // to 44; one constant at 0 gets -1 to 1.
  if (!(range.high > range.low)) {
    const double pad = std::max(1.0, std::fabs(range.low) * 0.1);
    range.low -= pad;
    range.high += pad;
  }
  const double step = niceStep(range.high - range.low, targetTickCount);
  // The small offsets keep a bound that already lies on a tick from being moved a whole step
  // further by rounding. A range of 0 to 187 with step 50 becomes 0 to 200.
  range.low = std::floor(range.low / step + 1e-9) * step;
  range.high = std::ceil(range.high / step - 1e-9) * step;
  std::vector<double> ticks;
  // Adding up steps gathers rounding error, so the slack in the condition lets the last tick
  // through. A value that is nearly zero is stored as exactly 0, because drawAxes compares with
  // 0.0 to find the darker zero line.
  for (double v = range.low; v <= range.high + step * 1e-6; v += step)
    ticks.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
  return ticks;
}

std::string tickText(double value, double step) {
  // As many decimals as the step needs to tell neighbouring ticks apart: 0 for 50, 1 for 0.5 or
  // 0.2, 2 for 0.05. The small subtraction keeps a step of 0.1 from being given two decimals by
  // rounding.
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return decimalText(value, decimals);
}

std::string dayMonth(const CivilDate& d) {
  return std::to_string(d.day) + " " + std::string(monthAbbreviation(d.month));
}
std::string dayMonthYear(const CivilDate& d) { return dayMonth(d) + " " + std::to_string(d.year); }

// The nudge keeps a midnight that is a rounding error too low on its own day. Callers that want
// the last day covered by an interval subtract 1e-6 first, which outweighs it.
CivilDate dateOfDay(double day) { return civilFromDays(static_cast<long>(std::floor(day + 1e-9))); }

// Boundaries of the time axis (month starts for a long run, midnights or
// weeks for a short one), each labelled by the interval that follows it.
struct TimeTick {
  double day;
  std::string label;
};

std::vector<TimeTick> timeTicks(double low, double high) {
  std::vector<TimeTick> ticks;
  const double span = high - low;
  // The first tick may lie before the axis and the last one beyond it; drawAxes draws no line for
  // those but still uses them to bound the label intervals.
  const long firstDay = static_cast<long>(std::floor(low + 1e-9));
  const long lastDay = static_cast<long>(std::ceil(high - 1e-9));
  if (span <= 16.0) {
    for (long d = firstDay; d <= lastDay; ++d) ticks.push_back({static_cast<double>(d), dayMonth(civilFromDays(d))});
  } else if (span <= 75.0) {
    // The weeks are counted from the first day of the run, not from a fixed weekday.
    for (long d = firstDay; d <= lastDay; d += 7) ticks.push_back({static_cast<double>(d), dayMonth(civilFromDays(d))});
  } else {
    bool first = true;
    // Starting 31 days early makes sure the start of the month in which the run begins is found,
    // so that this partly visible month can have its label.
    for (long d = firstDay - 31; d <= lastDay; ++d) {
      const CivilDate date = civilFromDays(d);
      if (date.day != 1) continue;
      std::string label(monthAbbreviation(date.month));
      // The year goes on each January and on one early month. For a run from 20 October, 1 October
      // plus 15 days lies before the start, so the year waits for November, whose interval has
      // more room than the 12 days left of October.
      if (date.month == 1 || (first && static_cast<double>(d) + 15.0 > low)) {
        label += ' ';
        label += std::to_string(date.year);
        first = false;
      }
      ticks.push_back({static_cast<double>(d), label});
    }
  }
  return ticks;
}

// Callers fill this by position, so the order of the fields matters. If more than one flag is set,
// drawPanelHeading takes band before marker and marker before dashed.
struct LegendItem {
  std::string label;
  std::string colour;
  bool band = false;    // a filled swatch instead of a line
  bool dashed = false;  // a dashed line
  bool marker = false;  // a dot, as single observations are drawn
};

// Panel heading on the left, legend on the right of the same row, or on a
// row of its own when both do not fit; returns the height of the heading.
double drawPanelHeading(SvgDocument& doc, double top, const std::string& heading,
                        const std::vector<LegendItem>& legend) {
  doc.text(plotLeft, top + 14.0, heading, "start", "font-size=\"14\" font-weight=\"bold\" fill=\"#222222\"");
  double legendWidth = 0.0;
  // The 40 px per item are the 24 px for the swatch and the 16 px gap that the drawing loop below
  // steps over; the sums have to agree for the fit test to hold.
  for (const auto& item : legend) legendWidth += approxCharWidth * static_cast<double>(item.label.size()) + 40.0;
  // Headings are larger and bold, hence a wider estimate per character than for the legend.
  const double headingWidth = 7.8 * static_cast<double>(heading.size());
  const bool ownRow = plotLeft + headingWidth + legendWidth > plotRight;
  if (ownRow) top += legendRowHeight;
  double x = plotRight;
  doc.beginGroup("", "legend");
  // Positions run leftwards from the right edge, so the items are taken in reverse to read in list
  // order from left to right.
  for (auto item = legend.rbegin(); item != legend.rend(); ++item) {
    const double textWidth = approxCharWidth * static_cast<double>(item->label.size());
    x -= textWidth;
    doc.text(x, top + 14.0, item->label, "start", "fill=\"#333333\"");
    x -= 24.0;
    if (item->band) {
      doc.rect(x, top + 5.0, 18.0, 10.0, "fill=\"" + item->colour + "\" stroke=\"none\"");
    } else if (item->marker) {
      doc.circle(x + 9.0, top + 10.0, 3.0, "fill=\"" + item->colour + "\" stroke=\"#ffffff\" stroke-width=\"0.8\"");
    } else {
      doc.line(
          x, top + 10.0, x + 18.0, top + 10.0,
          "stroke=\"" + item->colour + "\" stroke-width=\"2.5\"" + (item->dashed ? " stroke-dasharray=\"5,3\"" : ""));
    }
    x -= 16.0;
  }
  doc.endGroup();
  // Either 24 px, or 42 px with the legend on its own row. The caller must move its plot area down
  // by this much, since top was changed in a local copy.
  return panelTitleHeight + (ownRow ? legendRowHeight : 0.0);
}

// Grid, axes, tick labels and the unit of the value axis.
void drawAxes(SvgDocument& doc, const Frame& frame, const std::vector<double>& valueTicks,
              const std::vector<TimeTick>& dayTicks, const std::string& unit) {
  doc.beginGroup("", "axes");
  // The background comes first because it would hide whatever had been drawn before it; curves and
  // shading therefore follow drawAxes.
  doc.rect(frame.left, frame.top, frame.width, frame.height, "fill=\"#fbfbfb\" stroke=\"none\"");
  // The spacing of the ticks decides the number of decimals, so that all labels of the axis have
  // the same precision.
  const double step = valueTicks.size() > 1 ? valueTicks[1] - valueTicks[0] : 1.0;
  for (double v : valueTicks) {
    const double y = frame.y(v);
    doc.line(frame.left, y, frame.left + frame.width, y,
             v == 0.0 ? "stroke=\"#9a9a9a\" stroke-width=\"1\"" : "stroke=\"#e3e3e3\" stroke-width=\"1\"");
    doc.text(frame.left - 6.0, y + 4.0, tickText(v, step), "end", "fill=\"#444444\"");
  }
  for (std::size_t i = 0; i < dayTicks.size(); ++i) {
    const double day = dayTicks[i].day;
    // Ticks on the edge itself are left out, as the outline drawn at the end already marks it.
    if (day > frame.dayLow && day < frame.dayHigh) {
      const double x = frame.x(day);
      doc.line(x, frame.top, x, frame.bottom(), "stroke=\"#e3e3e3\" stroke-width=\"1\"");
      doc.line(x, frame.bottom(), x, frame.bottom() + 5.0, "stroke=\"#777777\" stroke-width=\"1\"");
    }
    // The label stands in the middle of the visible part of its interval.
    const double next = i + 1 < dayTicks.size() ? dayTicks[i + 1].day : frame.dayHigh;
    // Both ends are cut to the axis. An interval lying wholly before the run then has a negative
    // width and gets no label.
    const double x0 = frame.x(std::max(day, frame.dayLow));
    const double x1 = frame.x(std::min(next, frame.dayHigh));
    const double labelWidth = approxCharWidth * static_cast<double>(dayTicks[i].label.size());
    // A label wider than its interval is dropped rather than run into its neighbour.
    if (x1 - x0 >= labelWidth + 4.0)
      doc.text(0.5 * (x0 + x1), frame.bottom() + 16.0, dayTicks[i].label, "middle", "fill=\"#444444\"");
  }
  doc.rect(frame.left, frame.top, frame.width, frame.height, "fill=\"none\" stroke=\"#9a9a9a\" stroke-width=\"1\"");
  doc.text(frame.left - 50.0, frame.top + frame.height / 2.0, unit, "middle",
           "fill=\"#444444\" transform=\"rotate(-90 " + coordinate(frame.left - 50.0) + " " +
               coordinate(frame.top + frame.height / 2.0) + ")\"");
  doc.endGroup();
}

void drawCurve(SvgDocument& doc, const Frame& frame, const std::vector<Bucket>& buckets, Pick pick,
               const std::string& id, const std::string& colour, double width, bool dashed = false) {
  doc.beginGroup(id, "series");
  // One polyline per piece, so missing values show as breaks instead of being bridged by a
  // straight line.
  for (const auto& piece : curvePieces(frame, buckets, pick))
    doc.polyline(piece, "stroke=\"" + std::string(colour) + "\" stroke-width=\"" + coordinate(width) +
                            "\" stroke-linejoin=\"round\"" + (dashed ? " stroke-dasharray=\"5,3\"" : ""));
  doc.endGroup();
}

// An area between two picks of the buckets (a band), or between one pick and 0.
void drawArea(SvgDocument& doc, const Frame& frame, const std::vector<Bucket>& buckets, Pick upper,
              std::optional<Pick> lower, const std::string& id, const std::string& fill) {
  doc.beginGroup(id, "series");
  // Collects neighbouring valid buckets; a gap or the end of the data closes them into one
  // polygon.
  std::vector<Bucket> run;
  auto flush = [&]() {
    if (run.empty()) return;
    std::vector<Point> outline;
    // The outline runs forwards along the upper edge and back along the lower one, so the polygon
    // closes without crossing itself.
    for (const auto& b : run) outline.push_back({frame.x(b.day), frame.y(picked(b, upper))});
    // Without a lower pick the area stands on zero, or on the bottom of the plot if the axis
    // begins above zero, so that it does not spill below the frame.
    for (auto b = run.rbegin(); b != run.rend(); ++b)
      outline.push_back(
          {frame.x(b->day), lower ? frame.y(picked(*b, *lower)) : frame.y(std::max(0.0, frame.values.low))});
    doc.polygon(outline, "fill=\"" + fill + "\" stroke=\"none\"");
    run.clear();
  };
  for (const auto& b : buckets) {
    if (b.valid) {
      run.push_back(b);
    } else {
      flush();
    }
  }
  // Closes the area that reaches the last bucket, as no gap follows to do it.
  flush();
  doc.endGroup();
}

std::vector<double> scaled(const std::vector<double>& values, double factor) {
  std::vector<double> out(values.size());
  // Non-finite values stay non-finite, so gaps in the table are still gaps after the conversion.
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] * factor;
  return out;
}

struct Summary {
  double peakSwe = 0.0;  // mm
  double peakDay = 0.0;
  std::optional<double> meltOutDay;  // first snow-free time after the peak
  double precipitation = 0.0;        // mm
  double melt = 0.0;                 // mm
  double sublimation = 0.0;          // mm
  double massError = 0.0;            // running mass-balance error of the last step (mm)
};

// The series are expected in mm and with one entry per day in days; the fields of the result take
// their unit from them.
Summary summarise(const std::vector<double>& days, const std::vector<double>& swe, const std::vector<double>& cumP,
                  const std::vector<double>& cumMelt, const std::vector<double>& cumE,
                  const std::vector<double>& massError) {
  Summary s;
  std::size_t peak = 0;
  // The strict comparison keeps the first of several equal peaks. A run without snow leaves the
  // peak at 0, which the heading uses to leave out the date.
  for (std::size_t i = 0; i < swe.size(); ++i)
    if (std::isfinite(swe[i]) && swe[i] > s.peakSwe) {
      s.peakSwe = swe[i];
      peak = i;
    }
  s.peakDay = days.empty() ? 0.0 : days[peak];
  // The search starts at the peak so that bare ground before the first snow does not count. A
  // missing value fails the comparison and is not taken for snow-free ground.
  if (s.peakSwe > 0.0)
    for (std::size_t i = peak; i < swe.size(); ++i)
      if (swe[i] <= 0.0) {
        s.meltOutDay = days[i];
        break;
      }
  // Totals are read from the end backwards, so a run whose last steps failed still reports its
  // last finite value; a column without one gives 0.
  auto lastFinite = [](const std::vector<double>& v) {
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      if (std::isfinite(*it)) return *it;
    return 0.0;
  };
  s.precipitation = lastFinite(cumP);
  s.melt = lastFinite(cumMelt);
  s.sublimation = lastFinite(cumE);
  s.massError = lastFinite(massError);
  return s;
}

// Water in mm as the heading writes it: whole millimetres, tenths below 10 mm.
std::string millimetres(double value) { return decimalText(value, std::fabs(value) < 10.0 ? 1 : 0) + " mm"; }

// The running mass-balance error: at rounding level (below 0.05 mm) it is
// said so rather than shown as -0.0.
std::string massErrorText(double value) {
  if (std::fabs(value) < 0.05) return "below 0.1 mm (rounding level)";
  return millimetres(value);
}

// A paragraph broken into lines of at most `width` characters at blanks.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> out;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \n\t", at);
    if (start == std::string::npos) break;
    std::size_t end = text.find_first_of(" \n\t", start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the blank that would join the word to the line. A word longer than the width is not
    // split but gets a line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out.push_back(line);
      line.clear();
    }
    // Words are joined by one blank, so line feeds, tabs and repeated blanks in the text do not
    // survive.
    line += (line.empty() ? "" : " ") + word;
    at = end;
  }
  // Text that is empty or all blanks gives no lines, which is how an empty note disappears from
  // the heading.
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

// Turns each row's date and hour into days since 1970-01-01, the time scale used for all positions
// on the page: hour 6 on 1 January 1970 is 0.25. The order of the rows is not checked here but in
// seasonSeries.
std::vector<double> rowDays(const ColtabTable& table) {
  const auto& year = table.column("Year");
  const auto& month = table.column("Month");
  const auto& day = table.column("Day");
  const auto& hour = table.column("Hour");
  std::vector<double> days(table.rowCount());
  for (std::size_t i = 0; i < days.size(); ++i) {
    const CivilDate date{static_cast<int>(year[i]), static_cast<int>(month[i]), static_cast<int>(day[i])};
    if (!isValidDate(date))
      throw ToolError("row " + std::to_string(i + 1) + " holds the date " + decimalText(year[i], 0) + " " +
                      decimalText(month[i], 0) + " " + decimalText(day[i], 0) + ", which is not a date");
    days[i] = static_cast<double>(daysFromCivil(date)) + hour[i] / 24.0;
  }
  return days;
}

// Tries a week from each midnight of the run and compares how much the cumulative melt grows over
// it. The rows must be in time order for the binary search. An empty table gives 0.
double weekOfMostMelt(const std::vector<double>& days, const std::vector<double>& cumMelt) {
  if (days.empty()) return 0.0;
  // Melt up to a time: the cumulative melt of the last row at or before it.
  auto meltAt = [&](double day) {
    auto it = std::upper_bound(days.begin(), days.end(), day + 1e-9);
    // Before the first row nothing has melted yet.
    if (it == days.begin()) return 0.0;
    const double value = cumMelt[static_cast<std::size_t>(it - days.begin()) - 1];
    return std::isfinite(value) ? value : 0.0;
  };
  // A row holds the end of its step, so a first step ending exactly at midnight belongs to the day
  // before: 10.0 gives 9.
  const double firstMidnight = std::floor(days.front() - 1e-9);
  double best = firstMidnight;
  double bestMelt = 0.0;
  // A start needs at least one day of run after it. Near the end the seven days reach past the
  // last row, where meltAt keeps giving the last value. A run shorter than that keeps its first
  // midnight.
  for (double start = firstMidnight; start + 1.0 <= days.back() + 1e-9; start += 1.0) {
    const double melt = meltAt(start + daysPerWeek) - meltAt(start);
    // A later week has to be better by more than rounding error, so ties go to the earlier week
    // and a run without melt keeps its first.
    if (melt > bestMelt + 1e-12) {
      bestMelt = melt;
      best = start;
    }
  }
  return best;
}

namespace {

// The columns a season plot draws, in the units it draws them (mm, C, W/m2).
struct SeasonSeries {
  std::vector<double> days;  // end of each step (days since 1970-01-01)
  std::vector<double> swe, swec;
  // The temperatures need no conversion and are references into the table, which therefore has to
  // outlive this struct.
  const std::vector<double>& Ta;
  const std::vector<double>& Ts;
  std::vector<double> cumP, cumMelt, cumE;
  std::vector<double> Qsns, Qlns, Qh, Qe, Q;
};

SeasonSeries seasonSeries(const ColtabTable& table) {
  std::vector<double> days = rowDays(table);
  // The binary searches over days and the width of the time axis depend on strictly rising times.
  // The negated comparison also refuses a time that is not a number.
  for (std::size_t i = 1; i < days.size(); ++i)
    if (!(days[i] > days[i - 1]))
      throw ToolError("row " + std::to_string(i + 1) + " does not come after the row before it in time");
  // The values are matched to the fields by position, and nearly all have the same type, so two
  // swapped lines would compile and draw the wrong curves.
  return SeasonSeries{std::move(days),
                      scaled(table.column("SWE"), metresToMillimetres),
                      scaled(table.column("SWEc"), metresToMillimetres),
                      table.column("Ta"),
                      table.column("Ts"),
                      scaled(table.column("CumP"), metresToMillimetres),
                      scaled(table.column("CumMelt"), metresToMillimetres),
                      scaled(table.column("CumE"), metresToMillimetres),
                      scaled(table.column("Qsns"), kilojoulesPerHourToWatts),
                      scaled(table.column("Qlns"), kilojoulesPerHourToWatts),
                      scaled(table.column("Qh"), kilojoulesPerHourToWatts),
                      scaled(table.column("Qe"), kilojoulesPerHourToWatts),
                      scaled(table.column("Q"), kilojoulesPerHourToWatts)};
}

// The week whose energy terms the last panel shows: the days and the rows.
struct EnergyWeek {
  double start = 0.0;  // (days since 1970-01-01)
  double end = 0.0;
  // A pair of equal indexes means that no step ends within the week.
  std::size_t begin = 0;  // rows [begin, finish) end within it
  std::size_t finish = 0;
};

EnergyWeek energyWeek(const SeasonSeries& series, const PlotSettings& settings, double dayLow, double dayHigh) {
  const std::vector<double>& days = series.days;
  EnergyWeek week;
  if (settings.weekStart) {
    week.start = static_cast<double>(daysFromCivil(*settings.weekStart));
    // A week that merely touches the run at one end has nothing to show and is refused; one that
    // overlaps it in part is accepted.
    if (week.start + daysPerWeek <= dayLow || week.start >= dayHigh)
      throw ToolError("the week from " + isoDate(*settings.weekStart) + " lies outside the run (" +
                      isoDate(dateOfDay(dayLow)) + " to " + isoDate(dateOfDay(dayHigh)) + ")");
  } else {
    week.start = weekOfMostMelt(days, series.cumMelt);
  }
  // The week is cut at the end of the run, so with three days left it is three days long. The hour
  // added to the start keeps the width above zero, which Frame::x divides by.
  week.end = std::min(week.start + daysPerWeek, std::max(dayHigh, week.start + 1.0 / 24.0));
  // Rows carry the end of their step: one ending exactly at the week's start belongs to the time
  // before and is skipped, while one ending exactly at the week's end is included.
  week.begin = static_cast<std::size_t>(std::upper_bound(days.begin(), days.end(), week.start + 1e-9) - days.begin());
  week.finish = static_cast<std::size_t>(std::upper_bound(days.begin(), days.end(), week.end + 1e-9) - days.begin());
  return week;
}

// The lines under the title: the run, its snow and water, the observations
// and the user's note. Returns the position of the last line.
double drawHeading(SvgDocument& doc, const PlotSettings& settings, const Summary& summary, double dayLow,
                   double dayHigh, std::size_t steps, const std::optional<SweComparison>& comparison,
                   const std::string& comparisonText) {
  doc.text(plotLeft, titleTop, settings.title, "start", "font-size=\"18\" font-weight=\"bold\" fill=\"#111111\"");
  std::vector<std::pair<std::string, const char*>> headingLines;  // lines under the title and their colour
  // The last date is taken just before the end, so a run ending at 00:00 on 1 July is said to go
  // to 30 June.
  headingLines.emplace_back(dayMonthYear(dateOfDay(dayLow)) + " to " + dayMonthYear(dateOfDay(dayHigh - 1e-6)) + ", " +
                                std::to_string(steps) + " steps.",
                            "#444444");
  std::string snow = "Peak snow water equivalent " + decimalText(summary.peakSwe, 0) + " mm";
  if (summary.peakSwe > 0.0) snow += " on " + dayMonthYear(dateOfDay(summary.peakDay));
  if (summary.meltOutDay) snow += ", snow-free from " + dayMonthYear(dateOfDay(*summary.meltOutDay));
  headingLines.emplace_back(snow + ".", "#444444");
  headingLines.emplace_back("Precipitation " + decimalText(summary.precipitation, 0) + " mm, melt outflow " +
                                decimalText(summary.melt, 0) + " mm, sublimation " + millimetres(summary.sublimation) +
                                "; mass-balance error at the end " + massErrorText(summary.massError) + ".",
                            "#444444");
  if (!settings.observed.empty()) {
    const std::string source =
        "Observed snow water equivalent" + (settings.observedName.empty() ? "" : " (" + settings.observedName + ")");
    if (comparison) {
      headingLines.emplace_back(source + ", " + std::to_string(comparison->days) +
                                    " days of the run: " + comparisonText + " (model minus observed).",
                                "#111111");
    } else {
      headingLines.emplace_back(source + ": no observed day is a day of the run.", "#111111");
    }
  }
  // An empty note can be added without a test, since wrapped() makes no lines of it.
  headingLines.emplace_back(settings.note, noteText);
  double headingY = titleTop;
  for (const auto& [paragraph, colour] : headingLines) {
    for (const std::string& line : wrapped(paragraph, headingLineChars)) {
      headingY += headingLineHeight;
      doc.text(plotLeft, headingY, line, "start", std::string("font-size=\"13\" fill=\"") + colour + "\"");
    }
  }
  return headingY;
}

// The panels of the page, one below the other over the run's time axis.
class PanelStack {
 public:
  // The document and the week are held by reference and must live as long as the panels are drawn.
  PanelStack(SvgDocument& doc, double top, double dayLow, double dayHigh, const EnergyWeek& week)
      : doc_(doc), top_(top), dayLow_(dayLow), dayHigh_(dayHigh), week_(week) {}

  // Opens a panel: its group, tooltip and heading; returns its plot area.
  Frame open(const char* id, const std::string& tooltip, const std::string& heading,
             const std::vector<LegendItem>& legend, double height) {
    // The group is left open for the panel's contents; each drawing function has to close it with
    // endGroup when it is done.
    doc_.beginGroup(id, "panel");
    doc_.tooltip(tooltip);
    const double headingHeight = drawPanelHeading(doc_, top_, heading, legend);
    Frame frame{plotLeft, top_ + headingHeight, plotRight - plotLeft, height, dayLow_, dayHigh_, {}};
    // The place of the next panel is fixed here, before this one is drawn, so the order of the
    // open() calls is the order on the page.
    top_ += headingHeight + height + axisLabelHeight + panelGap;
    return frame;
  }

  // The energy week shaded on a season panel.
  void shadeWeek(const Frame& frame) {
    // The week may begin before the run or reach past its end, so the band is cut to the time
    // axis. It is kept at least 1 px wide to stay visible in a long run. Callers shade after
    // drawAxes, whose background would cover it, and before the curves.
    const double x0 = frame.x(std::max(week_.start, dayLow_));
    const double x1 = frame.x(std::min(week_.end, dayHigh_));
    doc_.rect(x0, frame.top, std::max(1.0, x1 - x0), frame.height,
              std::string("fill=\"") + weekShade + "\" stroke=\"none\"");
  }

  SvgDocument& doc() { return doc_; }
  // After the last panel this is the free position below it, where the closing note goes.
  double top() const { return top_; }

 private:
  SvgDocument& doc_;
  double top_;
  double dayLow_;
  double dayHigh_;
  const EnergyWeek& week_;
};

// What every season panel draws with.
struct SeasonPanel {
  // Both references point to locals of drawSeasonPlot, which outlive the calls that use them.
  const SeasonSeries& series;
  std::size_t maxPoints;
  const std::vector<TimeTick>& ticks;  // of the run's time axis
};

// Snow on the ground, and the observations within the run.
void drawSnowPanel(PanelStack& panels, const SeasonPanel& season, const PlotSettings& settings,
                   const std::optional<SweComparison>& comparison, const std::string& comparisonText) {
  SvgDocument& doc = panels.doc();
  const std::vector<double>& days = season.series.days;
  const std::size_t n = days.size();
  // The same start of the axis as in drawSeasonPlot; the two must agree, or observations near the
  // start would be kept or dropped by another limit than the one drawn.
  const double dayLow = days.front() - (n > 1 ? days[1] - days[0] : 1.0 / 24.0);
  const double dayHigh = days.back();
  std::vector<LegendItem> legend{{"SWE", groundSnowLine}};
  std::vector<std::pair<double, double>> observedPoints;  // day (its noon) and snow water equivalent (mm)
  for (const ObservedSwe& day : settings.observed) {
    // An observation stands for a whole day, so its dot is set at noon; a day whose noon is
    // outside the axis gets no dot.
    const double noon = static_cast<double>(daysFromCivil(day.date)) + 0.5;
    if (noon >= dayLow && noon <= dayHigh) observedPoints.emplace_back(noon, day.swe * metresToMillimetres);
  }
  if (!settings.observed.empty()) legend.push_back({"observed", observedMarker, false, false, true});
  legend.push_back({"energy week (last panel)", weekShade, true});
  std::string panelHeading = "Snow water equivalent on the ground";
  if (comparison) panelHeading += ": " + comparisonText;
  Frame frame = panels.open("panel-swe", "Snow water equivalent on the ground", panelHeading, legend, 190.0);
  const auto buckets = decimate(days, season.series.swe, 0, n, season.maxPoints);
  // Starting from 0 to 10 mm keeps zero on the axis and stops a trace of snow from filling the
  // panel.
  frame.values = dataRange(buckets, {0.0, 10.0}, false);
  // Observations may lie above the model's peak. They have to be counted before niceTicks settles
  // the range, or their dots would land above the plot.
  for (const auto& point : observedPoints) frame.values.high = std::max(frame.values.high, point.second);
  const auto ticks = niceTicks(frame.values);
  drawAxes(doc, frame, ticks, season.ticks, "mm of water");
  panels.shadeWeek(frame);
  drawArea(doc, frame, buckets, Pick::high, std::nullopt, "series-SWE-area", groundSnowFill);
  // The highest value of each bucket is drawn so that a short peak is not averaged away in a long
  // run.
  drawCurve(doc, frame, buckets, Pick::high, "series-SWE", groundSnowLine, 1.8);
  if (!observedPoints.empty()) {
    doc.beginGroup("series-observed-SWE", "series");
    // Smaller dots when there are many, so that neighbouring days overlap less.
    const double radius = observedPoints.size() > 150 ? 1.8 : 2.6;
    for (const auto& [day, value] : observedPoints)
      doc.circle(frame.x(day), frame.y(value), radius,
                 std::string("fill=\"") + observedMarker + "\" stroke=\"#ffffff\" stroke-width=\"0.5\"");
    doc.endGroup();
  }
  doc.endGroup();
}

// Snow in the canopy.
void drawCanopyPanel(PanelStack& panels, const SeasonPanel& season) {
  SvgDocument& doc = panels.doc();
  const std::vector<double>& days = season.series.days;
  Frame frame = panels.open("panel-canopy", "Snow water equivalent held in the canopy", "Snow held in the canopy",
                            {{"SWEc", canopySnowLine}}, 110.0);
  const auto buckets = decimate(days, season.series.swec, 0, days.size(), season.maxPoints);
  frame.values = dataRange(buckets, {0.0, 1.0}, false);
  const auto ticks = niceTicks(frame.values);
  drawAxes(doc, frame, ticks, season.ticks, "mm of water");
  panels.shadeWeek(frame);
  drawArea(doc, frame, buckets, Pick::high, std::nullopt, "series-SWEc-area", canopySnowFill);
  drawCurve(doc, frame, buckets, Pick::high, "series-SWEc", canopySnowLine, 1.5);
  // Asked of the full series rather than the buckets; missing values do not count as snow. The
  // message explains a curve that lies flat on zero.
  bool any = false;
  for (double v : season.series.swec) any = any || (std::isfinite(v) && v > 0.0);
  if (!any)
    doc.text(frame.left + frame.width / 2.0, frame.top + frame.height / 2.0, "no snow held in a canopy in this run",
             "middle", "fill=\"#777777\" font-style=\"italic\"");
  doc.endGroup();
}

// Air and snow surface temperatures.
void drawTemperaturePanel(PanelStack& panels, const SeasonPanel& season) {
  SvgDocument& doc = panels.doc();
  const std::vector<double>& days = season.series.days;
  const std::size_t n = days.size();
  Frame frame = panels.open(
      "panel-temperature", "Air temperature and snow surface temperature", "Air and snow surface temperature",
      {{"air, range", airBandFill, true}, {"air, mean", airLine}, {"snow surface, mean", surfaceLine}}, 190.0);
  const auto air = decimate(days, season.series.Ta, 0, n, season.maxPoints);
  const auto surface = decimate(days, season.series.Ts, 0, n, season.maxPoints);
  // The air curve replaces the default range, so zero is not forced onto the axis: values from -20
  // to -5 stay there. The surface curve then extends it.
  frame.values = dataRange(surface, dataRange(air, {}, true), false);
  const auto ticks = niceTicks(frame.values);
  drawAxes(doc, frame, ticks, season.ticks, "degrees C");
  // The band goes first so that both mean lines stay visible on top of it.
  drawArea(doc, frame, air, Pick::high, Pick::low, "series-Ta-range", airBandFill);
  drawCurve(doc, frame, air, Pick::mean, "series-Ta", airLine, 1.0);
  drawCurve(doc, frame, surface, Pick::mean, "series-Ts", surfaceLine, 1.3);
  doc.endGroup();
}

// Cumulative precipitation, melt outflow and sublimation.
void drawCumulativePanel(PanelStack& panels, const SeasonPanel& season) {
  SvgDocument& doc = panels.doc();
  const std::vector<double>& days = season.series.days;
  const std::size_t n = days.size();
  Frame frame = panels.open(
      "panel-cumulative", "Cumulative precipitation, melt outflow and sublimation",
      "Cumulative precipitation, melt outflow and sublimation",
      {{"precipitation", precipitationLine}, {"melt outflow", meltLine}, {"sublimation", sublimationLine}}, 170.0);
  const auto precipitation = decimate(days, season.series.cumP, 0, n, season.maxPoints);
  const auto melt = decimate(days, season.series.cumMelt, 0, n, season.maxPoints);
  const auto sublimation = decimate(days, season.series.cumE, 0, n, season.maxPoints);
  // The three curves share one axis that holds at least 0 to 10 mm; a negative total takes it
  // below zero.
  frame.values = dataRange(sublimation, dataRange(melt, dataRange(precipitation, {0.0, 10.0}, false), false), false);
  const auto ticks = niceTicks(frame.values);
  drawAxes(doc, frame, ticks, season.ticks, "mm of water");
  // The last value of a bucket is the total reached by then; a mean would lag behind and miss the
  // final sum.
  drawCurve(doc, frame, precipitation, Pick::last, "series-CumP", precipitationLine, 1.8);
  drawCurve(doc, frame, melt, Pick::last, "series-CumMelt", meltLine, 1.8);
  drawCurve(doc, frame, sublimation, Pick::last, "series-CumE", sublimationLine, 1.5);
  doc.endGroup();
}

// Energy terms of the chosen week, step by step.
void drawEnergyPanel(PanelStack& panels, const SeasonSeries& series, const EnergyWeek& week, std::size_t maxPoints,
                     bool weekChosen) {
  SvgDocument& doc = panels.doc();
  const std::vector<double>& days = series.days;
  const std::string heading = "Energy at the snow surface, " + dayMonth(dateOfDay(week.start)) + " to " +
                              dayMonthYear(dateOfDay(week.end - 1e-6)) + (weekChosen ? "" : " (the week of most melt)");
  Frame frame =
      panels.open("panel-energy", "Energy terms of the snow over one week; positive towards the snow", heading,
                  {{"net shortwave Qsns", shortwaveLine},
                   {"net longwave Qlns", longwaveLine},
                   {"sensible Qh", sensibleLine},
                   {"latent Qe", latentLine},
                   {"energy change Q", netLine, false, true}},
                  230.0);
  // open() has set the time axis of the whole run, which is replaced here before a point is
  // placed.
  frame.dayLow = week.start;
  frame.dayHigh = week.end;
  // With at least 400 points, an hourly week of 168 steps is drawn step by step even when 50
  // points are asked for.
  const std::size_t weekMax = std::max<std::size_t>(maxPoints, 400);
  const auto shortwave = decimate(days, series.Qsns, week.begin, week.finish, weekMax);
  const auto longwave = decimate(days, series.Qlns, week.begin, week.finish, weekMax);
  const auto sensible = decimate(days, series.Qh, week.begin, week.finish, weekMax);
  const auto latent = decimate(days, series.Qe, week.begin, week.finish, weekMax);
  const auto net = decimate(days, series.Q, week.begin, week.finish, weekMax);
  Range range{0.0, 10.0};
  // Each pass extends the range of the one before, so all five terms can be compared on the same
  // scale.
  for (const auto* curve : {&shortwave, &longwave, &sensible, &latent, &net}) range = dataRange(*curve, range, false);
  frame.values = range;
  const auto ticks = niceTicks(frame.values);
  drawAxes(doc, frame, ticks, timeTicks(frame.dayLow, frame.dayHigh), "W/m\u00b2, towards the snow");
  drawCurve(doc, frame, shortwave, Pick::mean, "series-Qsns", shortwaveLine, 1.6);
  drawCurve(doc, frame, longwave, Pick::mean, "series-Qlns", longwaveLine, 1.6);
  drawCurve(doc, frame, sensible, Pick::mean, "series-Qh", sensibleLine, 1.6);
  drawCurve(doc, frame, latent, Pick::mean, "series-Qe", latentLine, 1.6);
  drawCurve(doc, frame, net, Pick::mean, "series-Q", netLine, 1.4, true);
  // Happens when the table has a gap that spans the week; the curves above then have no buckets,
  // and the text fills the empty frame.
  if (week.finish <= week.begin)
    doc.text(frame.left + frame.width / 2.0, frame.top + frame.height / 2.0, "no steps in this week", "middle",
             "fill=\"#777777\" font-style=\"italic\"");
  doc.endGroup();
}

}  // namespace

std::string drawSeasonPlot(const ColtabTable& table, const PlotSettings& settings) {
  // The code below takes the first and last row without asking again, which an empty table does
  // not have.
  if (table.rowCount() == 0) throw ToolError("the table has no rows to draw");
  const SeasonSeries series = seasonSeries(table);
  const std::vector<double>& days = series.days;

  // The run's time axis: from the start of the first step to the end of the last.
  const double step = days.size() > 1 ? days[1] - days[0] : 1.0 / 24.0;
  const double dayLow = days.front() - step;
  const double dayHigh = days.back();
  const EnergyWeek week = energyWeek(series, settings, dayLow, dayHigh);

  const auto massError = scaled(table.column("MassError"), metresToMillimetres);
  const Summary summary = summarise(days, series.swe, series.cumP, series.cumMelt, series.cumE, massError);
  const std::size_t n = days.size();
  // A floor for callers that do not go through the command line's own limit; it also keeps the
  // division for perPoint below from dividing by zero.
  const std::size_t maxPoints = std::max<std::size_t>(settings.maxPoints, 10);

  // Observations: the model's daily value against them.
  std::optional<SweComparison> comparison;
  std::string comparisonText;  // "daily RMSE 35 mm, bias -12 mm"
  if (!settings.observed.empty()) {
    // Passed straight from the table in metres, because compareDaily converts to mm itself;
    // series.swe would make the model 1000 times too large.
    comparison = compareDaily(days, table.column("SWE"), settings.observed);
    if (comparison)
      comparisonText =
          "daily RMSE " + decimalText(comparison->rmse, 1) + " mm, bias " + decimalText(comparison->bias, 1) + " mm";
  }

  std::string documentTitle = settings.title;
  if (comparison) documentTitle += " (observed snow water equivalent: " + comparisonText + ")";
  // The height given here is a placeholder until setHeight is called.
  SvgDocument doc(pageWidth, titleTop, documentTitle);
  const double headingY = drawHeading(doc, settings, summary, dayLow, dayHigh, n, comparison, comparisonText);

  const auto seasonTicks = timeTicks(dayLow, dayHigh);
  PanelStack panels(doc, headingY + headingGap, dayLow, dayHigh, week);
  const SeasonPanel season{series, maxPoints, seasonTicks};
  drawSnowPanel(panels, season, settings, comparison, comparisonText);
  drawCanopyPanel(panels, season);
  drawTemperaturePanel(panels, season);
  drawCumulativePanel(panels, season);
  drawEnergyPanel(panels, series, week, maxPoints, settings.weekStart.has_value());

  // How the season panels summarise a long run.
  const std::size_t perPoint = std::max<std::size_t>(1, (n + maxPoints - 1) / maxPoints);
  const std::string note =
      perPoint > 1
          ? "Season panels: each point stands for " + std::to_string(perPoint) +
                " steps (highest snow, range and mean temperature, last cumulative value). Energy week: every step."
          : "Every step is drawn.";
  const double top = panels.top();
  doc.text(plotLeft, top, note, "start", "font-size=\"11\" fill=\"#666666\"");
  // Has to come after the last panel and before finish(), since the number of heading lines and
  // legend rows decides how long the page gets.
  doc.setHeight(top + 16.0);
  return doc.finish();
}

}  // namespace pointsnow::tools
