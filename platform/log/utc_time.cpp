// UTC calendar breakdown through the C++20 calendar types.
#include "platform/log/utc_time.h"

namespace telvaro {

UtcTime ToUtcTime(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps the time of day non-negative before 1970: 1 ms
  // before the epoch gives 1969-12-31 and 23:59:59.999.
  const auto milliseconds = floor<std::chrono::milliseconds>(instant);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  // The difference is counted in milliseconds, so subseconds() below is 0 to 999.
  const hh_mm_ss clock{milliseconds - day};
  return UtcTime{
      .year = static_cast<int>(date.year()),
      .month = static_cast<unsigned>(date.month()),
      .day = static_cast<unsigned>(date.day()),
      .hour = static_cast<unsigned>(clock.hours().count()),
      .minute = static_cast<unsigned>(clock.minutes().count()),
      .second = static_cast<unsigned>(clock.seconds().count()),
      .millisecond = static_cast<unsigned>(clock.subseconds().count()),
  };
}

}  // namespace telvaro
