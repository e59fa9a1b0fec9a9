// Date: time values in milliseconds since the epoch (NaN for an invalid date), local time through
// the C library's time zone, the ISO format and the formats Date.prototype.toString produces.
#include "rt_impl.h"

#include <chrono>
#include <cmath>
#include <ctime>

void register_global(const char* name, JsValue v, int id);

namespace {

// Milliseconds in one day. Time values are split into whole days plus a remainder using this
// constant, so every day is exactly this long.
const double kMsPerDay = 86400000.0;
// Indexed by Civil::weekday, where 0 is Sunday. civil_from_time derives that index from day 0
// (1970-01-01) being a Thursday, index 4.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by the 0-based month. parse_legacy also compares the lower-cased first three letters of
// each entry against words in the input.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

double now_ms() {
    using namespace std::chrono;
    // Wall-clock time from the system clock, truncated to whole milliseconds, so the result is
    // integral like every other time value here.
    return (double)duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// days since 1970-01-01 of a proleptic Gregorian date (month 0-based)
double days_from_civil(double y, double m, double d) {
    // Months outside 0-11 are folded into the year first. m = 13 becomes year + 1, month 1. m = -1
    // becomes year - 1, month 11, because floor(-1/12) is -1 and fmod gives -1, raised to 11. Days
    // are not folded: an overflowing d just adds to the day count, so 31 February lands on 3 March
    // in a common year.
    y += std::floor(m / 12);
    m = std::fmod(m, 12);
    if (m < 0) m += 12;
    // Years are counted from March, so the leap day is the last day of the counted year. January
    // and February therefore belong to the previous such year, hence yy.
    double yy = m < 2 ? y - 1 : y;
    // Eras are 400 years of 146097 days each. floor keeps the era right for negative years, so yoe
    // always lies in 0-399.
    double era = std::floor(yy / 400);
    double yoe = yy - era * 400;
    double mp = std::fmod(m + 10, 12); // March = 0 (m is 0-based)
    // Day of the March-based year. The (153*mp+2)/5 term gives each month's first day; for example
    // mp = 10 (January) gives 306.
    double doy = std::floor((153 * mp + 2) / 5) + d - 1;
    double doe = yoe * 365 + std::floor(yoe / 4) - std::floor(yoe / 100) + doy;
    // 719468 moves the origin from 0000-03-01 to 1970-01-01. For 1 January 1970: yy = 1969, era 4,
    // yoe = 369, doy = 306, doe = 135080, and 4*146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Broken-down calendar fields of one time value. The time value is either UTC or already shifted
// to local time by the caller; weekday 0 is Sunday.
struct Civil {
    // 64-bit because clipped time values reach about 273,790 years either side of 1970.
    int64_t year;
    int month; // 0-11
    int day;   // 1-31
    int weekday;
    int hour, minute, second, ms;
};

Civil civil_from_time(double t) {
    // floor, not truncation, so times before 1970 get a negative day and a non-negative remainder.
    // For example, t = -1 gives days = -1 and ms_in_day = 86399999, i.e. 1969-12-31 23:59:59.999.
    // t must be finite; the callers here rule out NaN first.
    double days = std::floor(t / kMsPerDay);
    double ms_in_day = t - days * kMsPerDay;
    // Shifts the day count to start at 0000-03-01, reversing the last step of days_from_civil.
    int64_t z = (int64_t)days + 719468;
    // Floor division for negative z, since C++ integer division truncates toward zero.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Year of era, 0-399. The three corrections remove leap days, so the era's last day, doe =
    // 146096, gives 145999 / 365 = 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // March-based month (0-11) and day of month, reversing the (153*mp+2)/5 month-start formula.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Back to January-based months 1-12. January and February (mp 10 and 11) belong to the
    // following civil year, hence the year bump below.
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    Civil c;
    c.year = m <= 2 ? y + 1 : y;
    c.month = (int)m - 1;
    c.day = (int)d;
    // Day 0 was a Thursday, hence +4. A negative remainder is raised by 7, so day -1 gives 3
    // (Wednesday).
    int64_t wd = ((int64_t)days + 4) % 7;
    c.weekday = (int)(wd < 0 ? wd + 7 : wd);
    // ms_in_day is in [0, 86400000), so hour is at most 23.
    int64_t msd = (int64_t)ms_in_day;
    c.hour = (int)(msd / 3600000);
    c.minute = (int)(msd / 60000 % 60);
    c.second = (int)(msd / 1000 % 60);
    c.ms = (int)(msd % 1000);
    return c;
}

// Plain sums with no range checks. Out-of-range parts carry (90 minutes adds 5400000 ms), and NaN
// in any part yields NaN.
double make_time(double h, double m, double s, double ms) { return h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms; }
// time may be negative or longer than a day; either way it simply shifts the result.
double make_date(double day, double time) { return day * kMsPerDay + time; }

double time_clip(double t) {
    // Time values are limited to ±8.64e15 ms, i.e. 100,000,000 days either side of 1970. Anything
    // beyond that, or anything non-finite, becomes NaN.
    if (!std::isfinite(t) || std::fabs(t) > 8.64e15) return __builtin_nan("");
    // Drops the fraction toward zero. Adding +0.0 turns -0 into +0, so trunc(-0.5) stores 0 rather
    // than -0.
    return std::trunc(t) + 0.0;
}

// Offset of local time from UTC in ms at UTC time t.
double local_offset(double t_utc) {
    // Non-finite input yields offset 0 instead of casting NaN to time_t.
    if (!std::isfinite(t_utc)) return 0;
    // localtime_r works in whole seconds, so the instant is floored to its second: -1 ms asks for
    // the offset at -1 s.
    time_t secs = (time_t)std::floor(t_utc / 1000);
    struct tm tmv;
    if (!localtime_r(&secs, &tmv)) return 0;
    // tm_gmtoff is seconds east of UTC and includes any daylight-saving shift in force, so a zone
    // at UTC+1 gives 3600000 here.
    return (double)tmv.tm_gmtoff * 1000.0;
}

// The offset is looked up at t itself, a UTC instant, which is never ambiguous; utc_of_local
// handles the reverse direction.
double local_time(double t) { return t + local_offset(t); }

// UTC time of local time t. Around a change of offset a local time can name two instants (clocks set
// back: the earlier is taken) or none (clocks set forward: read in the offset before the change, so 2:30
// in a skipped hour from 2:00 to 3:00 is 3:30), as JavaScript has it.
double utc_of_local(double t) {
    // Offsets are compared a full day either side of t. Where they agree, the code assumes no
    // transition lies near t.
    const double day = 86400000.0;
    const double before = local_offset(t - day), after = local_offset(t + day);
    if (before == after) return t - before; // no change of offset around t
    double best = NAN;
    // A candidate offset is kept only if the instant it gives really has that offset; among those
    // that fit, the earlier instant wins. Take a zone moving from +1h to +2h at 01:00 UTC and
    // local 02:30. It tries 01:30 UTC, where the offset is +2h, and 00:30 UTC, where it is +1h;
    // neither fits. best != best is true only while best is NaN.
    for (double o : {before, after})
        if (local_offset(t - o) == o && (best != best || t - o < best)) best = t - o;
    // Falls back to the offset from a day earlier when no candidate fitted; in the example above
    // that gives 01:30 UTC, shown as 03:30.
    return best == best ? best : t - before;
}

std::string tz_name(double t_utc) {
    time_t secs = (time_t)std::floor(t_utc / 1000);
    struct tm tmv;
    // A failed conversion, or a zone with no abbreviation, is reported as UTC's full name.
    if (!localtime_r(&secs, &tmv) || !tmv.tm_zone) return "Coordinated Universal Time";
    std::string z = tmv.tm_zone;
    struct Name {
        const char* abbr;
        const char* full;
    };
    static const Name names[] = {
        {"UTC", "Coordinated Universal Time"},    {"GMT", "Greenwich Mean Time"},
        {"CET", "Central European Standard Time"}, {"CEST", "Central European Summer Time"},
        {"EET", "Eastern European Standard Time"}, {"EEST", "Eastern European Summer Time"},
        {"WET", "Western European Standard Time"}, {"WEST", "Western European Summer Time"},
        {"BST", "British Summer Time"},            {"EST", "Eastern Standard Time"},
        {"EDT", "Eastern Daylight Time"},          {"CST", "Central Standard Time"},
        {"CDT", "Central Daylight Time"},          {"MST", "Mountain Standard Time"},
        {"MDT", "Mountain Daylight Time"},         {"PST", "Pacific Standard Time"},
        {"PDT", "Pacific Daylight Time"},          {"JST", "Japan Standard Time"},
        {"IST", "India Standard Time"},
    };
    // Known abbreviations become long names for the parenthesised part of toString. Any other
    // abbreviation is returned as it is.
    for (const Name& n : names)
        if (z == n.abbr) return n.full;
    return z;
}

std::string offset_text(double off_ms, bool colon) {
    // Truncates to whole minutes, then splits by 60. +19800000 ms gives 330 minutes, printed
    // "+0530" or "+05:30"; -18000000 gives "-0500". A zero offset gets '+'.
    int mins = (int)(off_ms / 60000);
    char sign = mins < 0 ? '-' : '+';
    if (mins < 0) mins = -mins;
    char buf[16];
    std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", sign, mins / 60, mins % 60);
    return buf;
}

std::string year_text(int64_t y) {
    char buf[24];
    // Negative years use six digits after the minus; other years use at least four. -1 gives
    // "-000001", 5 gives "0005", 12345 gives "12345".
    if (y < 0)
        std::snprintf(buf, sizeof buf, "-%06lld", (long long)-y);
    else
        std::snprintf(buf, sizeof buf, "%04lld", (long long)y);
    return buf;
}

std::string date_part(const Civil& c) {
    char buf[64];
    // The day of month is zero-padded, e.g. "Tue Mar 05 2024".
    std::snprintf(buf, sizeof buf, "%s %s %02d %s", kDays[c.weekday], kMonths[c.month], c.day, year_text(c.year).c_str());
    return buf;
}

std::string time_part(const Civil& c, double t_utc) {
    char buf[96];
    // The fields come from the local-time Civil, but the offset and zone name are looked up at the
    // UTC instant t_utc, as local_offset expects.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d GMT%s (%s)", c.hour, c.minute, c.second,
                  offset_text(local_offset(t_utc), false).c_str(), tz_name(t_utc).c_str());
    return buf;
}

std::string iso_string(double t) {
    Civil c = civil_from_time(t);
    char buf[64];
    std::string y;
    // Years 0-9999 print as four digits. Any other year gets an explicit sign and six digits:
    // 10000 gives "+010000", -1 gives "-000001".
    if (c.year >= 0 && c.year <= 9999) {
        char yb[8];
        std::snprintf(yb, sizeof yb, "%04lld", (long long)c.year);
        y = yb;
    } else {
        char yb[32];
        std::snprintf(yb, sizeof yb, "%c%06lld", c.year < 0 ? '-' : '+', (long long)(c.year < 0 ? -c.year : c.year));
        y = yb;
    }
    // Always UTC, with millisecond precision and a trailing Z.
    std::snprintf(buf, sizeof buf, "%s-%02d-%02dT%02d:%02d:%02d.%03dZ", y.c_str(), c.month + 1, c.day, c.hour, c.minute,
                  c.second, c.ms);
    return buf;
}

// ---- parsing ----

bool parse_digits(const std::string& s, size_t& i, int n, int* out) {
    // Needs exactly n digits. On failure, i may already have moved past some digits and *out is
    // left untouched; every caller then abandons the whole string.
    int v = 0;
    for (int k = 0; k < n; ++k) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i++] - '0');
    }
    *out = v;
    return true;
}

// ISO 8601 subset of the Date Time String Format; NaN when s does not match it.
double parse_iso(const std::string& s, bool* matched) {
    *matched = false;
    // Accepts YYYY or ±YYYYYY, then optional -MM and -DD. An optional time follows a T, t or space
    // as HH:mm[:ss[.fff]], with an optional Z or signed offset. *matched stays false until the
    // whole string has been consumed.
    size_t i = 0;
    int64_t year;
    int sign = 1;
    // An explicit sign requires six year digits, so "+2024-01-01" does not match while
    // "+002024-01-01" does.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        sign = s[i] == '-' ? -1 : 1;
        ++i;
        int y6;
        if (!parse_digits(s, i, 6, &y6)) return __builtin_nan("");
        year = sign * (int64_t)y6;
    } else {
        int y4;
        if (!parse_digits(s, i, 4, &y4)) return __builtin_nan("");
        year = y4;
    }
    // Missing parts default to January, day 1 and midnight.
    int month = 1, day = 1, h = 0, mi = 0, sec = 0, ms = 0;
    bool has_time = false, has_tz = false;
    double tz = 0;
    if (i < s.size() && s[i] == '-') {
        ++i;
        if (!parse_digits(s, i, 2, &month)) return __builtin_nan("");
        if (i < s.size() && s[i] == '-') {
            ++i;
            if (!parse_digits(s, i, 2, &day)) return __builtin_nan("");
        }
    }
    // A time is only read after the date, and a zone only inside the time.
    if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
        ++i;
        has_time = true;
        if (!parse_digits(s, i, 2, &h)) return __builtin_nan("");
        if (i >= s.size() || s[i] != ':') return __builtin_nan("");
        ++i;
        if (!parse_digits(s, i, 2, &mi)) return __builtin_nan("");
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!parse_digits(s, i, 2, &sec)) return __builtin_nan("");
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                ++i;
                int digits = 0;
                // frac takes at most three digits, weighted 100, 10 and 1. ".5" gives 500 ms,
                // ".12" gives 120 and ".1239" gives 123; later digits are read and dropped.
                double frac = 0, scale = 100;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    if (digits < 3) frac += (s[i] - '0') * scale;
                    scale /= 10;
                    ++digits;
                    ++i;
                }
                // A '.' or ',' with no digit after it is a mismatch.
                if (!digits) return __builtin_nan("");
                ms = (int)frac;
            }
        }
        if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
            ++i;
            has_tz = true;
        } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            int sg = s[i] == '-' ? -1 : 1;
            ++i;
            int th, tm = 0;
            if (!parse_digits(s, i, 2, &th)) return __builtin_nan("");
            // The colon is optional, and the minutes are too when the offset ends the string.
            // "+05:30", "+0530" and "+05" all parse, the last as 5 hours.
            if (i < s.size() && s[i] == ':') ++i;
            if (i < s.size() && !parse_digits(s, i, 2, &tm)) return __builtin_nan("");
            has_tz = true;
            // Offset in ms, positive east of UTC.
            tz = sg * (th * 60.0 + tm) * 60000.0;
        }
    }
    // Anything left over means the string does not have this shape, so parse_date tries
    // parse_legacy instead.
    if (i != s.size()) return __builtin_nan("");
    *matched = true;
    // Range checks run only after *matched is set. A well-shaped but impossible value such as
    // month 13 therefore gives NaN without falling back to the legacy parser. Day 31 is accepted
    // for any month and rolls over through days_from_civil. Hour 24 is allowed only as exactly
    // 24:00, which is midnight ending the day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || h > 24 || mi > 59 || sec > 59 || (h == 24 && (mi || sec || ms)))
        return __builtin_nan("");
    double t = make_date(days_from_civil((double)year, month - 1, day), make_time(h, mi, sec, ms));
    // Date-only strings are read as UTC. Date-times with a zone are shifted by it, so
    // "10:00+01:00" becomes 09:00 UTC. Date-times without a zone are local time.
    if (has_tz)
        t -= tz;
    else if (has_time)
        t = utc_of_local(t);
    return time_clip(t);
}

// The looser formats: "Mar 5, 2024 10:00", "Tue Mar 05 2024 10:00:00 GMT+0100 (..)",
// "Tue, 05 Mar 2024 10:00:00 GMT", "2024/03/05", "3/5/2024".
double parse_legacy(const std::string& in) {
    // Parenthesised text, such as the zone name toString appends, is dropped first. Nesting is
    // counted, and a stray ')' is ignored.
    std::string s;
    int paren = 0;
    for (char c : in) {
        if (c == '(') ++paren;
        else if (c == ')') paren = paren ? paren - 1 : 0;
        else if (!paren) s.push_back(c);
    }
    std::vector<int> nums;
    // h = -1 marks that no time was seen; month = -1 marks that no month name was seen.
    int month = -1, h = -1, mi = 0, sec = 0, ms = 0;
    bool pm = false, am = false, utc = false;
    double tz = 0;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        // Letters are read as one lower-cased word. Apart from am, pm and the UTC markers, a word
        // must have at least three letters and begin with a month or weekday abbreviation. So
        // "march" and "tuesday" pass, while any other word makes the whole result NaN.
        if (std::isalpha((unsigned char)c)) {
            std::string w;
            while (i < s.size() && std::isalpha((unsigned char)s[i])) w.push_back((char)std::tolower((unsigned char)s[i++]));
            if (w == "am") am = true;
            else if (w == "pm") pm = true;
            else if (w == "z" || w == "gmt" || w == "utc" || w == "ut") utc = true;
            else if (w.size() >= 3) {
                bool known = false;
                for (int m = 0; m < 12; ++m) {
                    std::string mn = kMonths[m];
                    mn[0] = (char)std::tolower((unsigned char)mn[0]);
                    // Only the first three letters are compared. A weekday name is accepted but
                    // otherwise has no effect.
                    if (w.compare(0, 3, mn) == 0) {
                        month = m;
                        known = true;
                    }
                }
                for (const char* d : kDays) {
                    std::string dn = d;
                    dn[0] = (char)std::tolower((unsigned char)dn[0]);
                    if (w.compare(0, 3, dn) == 0) known = true;
                }
                if (!known) return __builtin_nan("");
            } else {
                return __builtin_nan("");
            }
            continue;
        }
        // A sign followed by a digit is an offset only after GMT, UTC, UT or Z has been seen.
        // Elsewhere the sign is skipped like any separator, so "3-5-2024" still reads as three
        // numbers.
        if ((c == '+' || c == '-') && utc && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1])) {
            int sg = c == '-' ? -1 : 1;
            ++i;
            int v = 0, n = 0;
            while (i < s.size() && std::isdigit((unsigned char)s[i])) {
                v = v * 10 + (s[i++] - '0');
                ++n;
            }
            if (i < s.size() && s[i] == ':') {
                ++i;
                int m2 = 0;
                while (i < s.size() && std::isdigit((unsigned char)s[i])) m2 = m2 * 10 + (s[i++] - '0');
                v = v * 100 + m2;
                n = 4;
            }
            // Up to two digits are hours; more digits are hhmm. "+1" is 1 hour, "+0100" is v = 100
            // (1 hour 0 minutes), and "+05:30" becomes v = 530 (5 hours 30 minutes).
            int hh = n <= 2 ? v : v / 100, mm = n <= 2 ? 0 : v % 100;
            tz = sg * (hh * 60.0 + mm) * 60000.0;
            continue;
        }
        if (std::isdigit((unsigned char)c)) {
            int v = 0;
            while (i < s.size() && std::isdigit((unsigned char)s[i])) v = v * 10 + (s[i++] - '0');
            // A number followed by ':' starts a time, h:mm[:ss[.fff]]; any other number goes to
            // nums for the date.
            if (i < s.size() && s[i] == ':') {
                h = v;
                ++i;
                mi = 0;
                while (i < s.size() && std::isdigit((unsigned char)s[i])) mi = mi * 10 + (s[i++] - '0');
                if (i < s.size() && s[i] == ':') {
                    ++i;
                    sec = 0;
                    while (i < s.size() && std::isdigit((unsigned char)s[i])) sec = sec * 10 + (s[i++] - '0');
                    if (i < s.size() && s[i] == '.') {
                        ++i;
                        int digits = 0;
                        double frac = 0, scale = 100;
                        while (i < s.size() && std::isdigit((unsigned char)s[i])) {
                            // Same 100/10/1 weighting as in parse_iso. A '.' with no digits after
                            // it leaves ms at 0.
                            if (digits++ < 3) frac += (s[i] - '0') * scale;
                            scale /= 10;
                            ++i;
                        }
                        ms = (int)frac;
                    }
                }
                continue;
            }
            nums.push_back(v);
            continue;
        }
        // Any other character (space, comma, slash, or a sign not after a UTC marker) only
        // separates tokens.
        ++i;
    }
    int year, day;
    // With a month name, a single number above 31 is a year and the day is 1. With two numbers,
    // the first is the year if it is above 31; otherwise they are day then year. So "Mar 5, 2024"
    // and "2024 Mar 5" both give 5 March 2024.
    if (month >= 0) {
        if (nums.size() < 2) {
            if (nums.size() == 1 && nums[0] > 31) {
                year = nums[0];
                day = 1;
            } else {
                return __builtin_nan("");
            }
        } else if (nums[0] > 31) {
            year = nums[0];
            day = nums[1];
        } else {
            day = nums[0];
            year = nums[1];
        }
    } else {
        // Without a month name, three numbers are needed: year/month/day when the first is above
        // 31, otherwise month/day/year as in "3/5/2024". Numbers beyond those used are ignored.
        if (nums.size() < 3) return __builtin_nan("");
        if (nums[0] > 31) {
            year = nums[0];
            month = nums[1] - 1;
            day = nums[2];
        } else {
            month = nums[0] - 1;
            day = nums[1];
            year = nums[2];
        }
    }
    // Two-digit years: 0-49 become 2000-2049, but only when the year was the last number read;
    // 50-99 become 1950-1999. So "3/5/24" is 2024 and "3/5/75" is 1975.
    if (year < 50 && year >= 0 && nums.size() && nums.back() == year) year += 2000;
    else if (year < 100 && year >= 50) year += 1900;
    if (h < 0) h = 0;
    // 12-hour clock: 1 pm becomes 13, 12 am becomes 0, and 12 pm stays 12.
    if (pm && h < 12) h += 12;
    if (am && h == 12) h = 0;
    if (month < 0 || month > 11 || day < 1 || day > 31 || h > 24 || mi > 59 || sec > 59) return __builtin_nan("");
    double t = make_date(days_from_civil(year, month, day), make_time(h, mi, sec, ms));
    // With a UTC marker the fields are UTC less the offset, so "GMT+0100" subtracts one hour.
    // Otherwise they are local time, including date-only strings, unlike in parse_iso.
    t = utc ? t - tz : utc_of_local(t);
    return time_clip(t);
}

double parse_date(JsValue v) {
    // Leading and trailing characters that std::isspace classifies as space are trimmed before
    // either parser sees the string.
    std::string s = qor_to_utf8(v);
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    s = s.substr(a, b - a);
    bool matched;
    // A string with the ISO shape is settled by parse_iso even when its result is NaN; only
    // non-matching strings reach parse_legacy.
    double t = parse_iso(s, &matched);
    if (matched) return t;
    return parse_legacy(s);
}

// ---- constructor ----

JsDateObj* date_new(JsObject* proto, double t) {
    // Allocates an object of kind K_DATE with the given prototype. t is stored unchanged, so
    // callers clip or parse it first.
    JsDateObj* d = static_cast<JsDateObj*>(obj_alloc(sizeof(JsDateObj), K_DATE, proto));
    d->t = t;
    return d;
}

double time_from_args(int argc, JsValue* argv, bool utc) {
    // Defaults for arguments not passed: month 0, day 1, and 0 for everything else. Arguments past
    // the seventh are never converted.
    double f[7] = {0, 0, 1, 0, 0, 0, 0};
    // Every passed argument is converted, in order, before any of them is checked, so each
    // conversion runs even when an earlier one gave NaN.
    for (int i = 0; i < argc && i < 7; ++i) f[i] = to_number(argv[i]);
    for (double x : f)
        if (!std::isfinite(x)) return __builtin_nan("");
    // Years 0-99 after truncation mean 1900-1999, so Date.UTC(99, 0) is 1 January 1999. -1 and 100
    // are left as they are.
    double y = std::trunc(f[0]);
    if (y >= 0 && y <= 99) y += 1900;
    double t = make_date(days_from_civil(y, std::trunc(f[1]), std::trunc(f[2])),
                         make_time(std::trunc(f[3]), std::trunc(f[4]), std::trunc(f[5]), std::trunc(f[6])));
    // Date.UTC passes utc = true. The constructor passes false, so its fields are read as local
    // time.
    return time_clip(utc ? t : utc_of_local(t));
}

JsValue date_hook(JsObject* proto, int argc, JsValue* argv) {
    double t;
    if (argc == 0) {
        t = now_ms();
    } else if (argc == 1) {
        JsValue v = argv[0];
        // A Date argument copies its time value directly, without calling valueOf or toString.
        if (v.tag == JS_OBJECT && v.as.obj->kind == K_DATE) {
            t = static_cast<JsDateObj*>(v.as.obj)->t;
        } else {
            // Any other value is made primitive first. A string is parsed; anything else goes
            // through to_number and is clipped.
            JsValue p = to_primitive(v, 0);
            if (p.tag == JS_STRING) {
                t = parse_date(p);
            } else {
                t = time_clip(to_number(p));
            }
            js_dispose_value(&p);
        }
    } else {
        // Two or more arguments are local year, month, day and so on.
        t = time_from_args(argc, argv, false);
    }
    return obj_value(date_new(proto, t));
}

// Calling Date as a function ignores its arguments and returns the current time in toString form.
JsValue date_call(int, JsValue*) { return qor_str_utf8(date_to_string(now_ms())); }
JsValue date_now(int, JsValue*) { return js_mk_num(now_ms()); }
JsValue date_parse(int argc, JsValue* argv) {
    // The argument is converted to a string and parsed; text no parser recognises gives NaN.
    JsValue s = to_string(arg(argc, argv, 0));
    double t = parse_date(s);
    js_dispose_value(&s);
    return js_mk_num(t);
}
JsValue date_utc(int argc, JsValue* argv) { return js_mk_num(time_from_args(argc, argv, true)); }

JsDateObj* this_date(const char* method) {
    JsValue t = this_val();
    // method is unused; every method throws the same TypeError text.
    if (t.tag != JS_OBJECT || t.as.obj->kind != K_DATE) qor_throw_type_error("this is not a Date object.");
    (void)method;
    return static_cast<JsDateObj*>(t.as.obj);
}

// F_DAY is the weekday. It is only read by get_field; none of the setters here passes it.
enum Field { F_YEAR, F_MONTH, F_DATE, F_DAY, F_HOURS, F_MINUTES, F_SECONDS, F_MS };

double get_field(double t, Field f, bool utc) {
    // NaN stays NaN; t != t is true only for NaN.
    if (t != t) return t;
    // Local getters shift t by the offset in force at t, then decompose the result as if it were
    // UTC.
    double lt = utc ? t : local_time(t);
    Civil c = civil_from_time(lt);
    switch (f) {
    case F_YEAR:
        return (double)c.year;
    case F_MONTH:
        return c.month;
    case F_DATE:
        return c.day;
    case F_DAY:
        return c.weekday;
    case F_HOURS:
        return c.hour;
    case F_MINUTES:
        return c.minute;
    case F_SECONDS:
        return c.second;
    default:
        return c.ms;
    }
}

// Each generated getter checks this, reads one field and returns it as a number; utc chooses
// between UTC and local fields.
#define DATE_GETTER(name, field, utc)                                                     \
    JsValue name(int, JsValue*) { return js_mk_num(get_field(this_date(#name)->t, field, utc)); }
DATE_GETTER(get_full_year, F_YEAR, false)
DATE_GETTER(get_month, F_MONTH, false)
DATE_GETTER(get_date, F_DATE, false)
DATE_GETTER(get_day, F_DAY, false)
DATE_GETTER(get_hours, F_HOURS, false)
DATE_GETTER(get_minutes, F_MINUTES, false)
DATE_GETTER(get_seconds, F_SECONDS, false)
DATE_GETTER(get_milliseconds, F_MS, false)
DATE_GETTER(get_utc_full_year, F_YEAR, true)
DATE_GETTER(get_utc_month, F_MONTH, true)
DATE_GETTER(get_utc_date, F_DATE, true)
DATE_GETTER(get_utc_day, F_DAY, true)
DATE_GETTER(get_utc_hours, F_HOURS, true)
DATE_GETTER(get_utc_minutes, F_MINUTES, true)
DATE_GETTER(get_utc_seconds, F_SECONDS, true)
DATE_GETTER(get_utc_milliseconds, F_MS, true)
#undef DATE_GETTER

JsValue get_time(int, JsValue*) { return js_mk_num(this_date("getTime")->t); }
JsValue get_year(int, JsValue*) {
    // The full local year less 1900: 2024 gives 124, 1850 gives -50, and NaN stays NaN.
    double y = get_field(this_date("getYear")->t, F_YEAR, false);
    return js_mk_num(y - 1900);
}
JsValue get_timezone_offset(int, JsValue*) {
    double t = this_date("getTimezoneOffset")->t;
    // An invalid Date gives NaN.
    if (t != t) return js_mk_num(t);
    // Minutes, positive west of UTC, so a zone at UTC+1 gives -60.
    return js_mk_num(0.0 - local_offset(t) / 60000.0); // 0, not -0, where local time is UTC
}

JsValue set_time(int argc, JsValue* argv) {
    JsDateObj* d = this_date("setTime");
    // Only the first argument is used. It is clipped like a constructor argument, and the new time
    // value is returned.
    d->t = time_clip(to_number(arg(argc, argv, 0)));
    return js_mk_num(d->t);
}

// Setters: replace fields from `first` on with the arguments, keep the others.
JsValue set_fields(int argc, JsValue* argv, Field first, int max_args, bool utc) {
    // this is checked before any argument is converted.
    JsDateObj* d = this_date("set");
    double t = d->t;
    // On an invalid date, only setFullYear and setUTCFullYear can produce a valid one. Other
    // setters still convert their arguments, then return NaN and leave t unchanged.
    if (t != t && first != F_YEAR) {
        for (int i = 0; i < argc; ++i) to_number(argv[i]);
        return js_mk_num(t);
    }
    // setFullYear on an invalid date starts from time 0 taken directly as fields, i.e. 1 January
    // 1970 00:00:00.000, with no offset applied.
    double lt = t != t ? 0 : (utc ? t : local_time(t));
    Civil c = civil_from_time(lt);
    double f[7] = {(double)c.year, (double)c.month, (double)c.day, (double)c.hour, (double)c.minute, (double)c.second, (double)c.ms};
    // Index in f of the first replaced field: 0 for year through 6 for milliseconds.
    int start = first == F_YEAR ? 0 : first == F_MONTH ? 1 : first == F_DATE ? 2 : first == F_HOURS ? 3 : first == F_MINUTES ? 4 : first == F_SECONDS ? 5 : 6;
    // At least one argument slot is converted even when none is passed, and never more than the
    // setter accepts, so setHours(1, 2, 3, 4, 5) ignores the 5.
    int n = std::max(1, std::min(argc, max_args));
    for (int i = 0; i < n; ++i) f[start + i] = to_number(arg(argc, argv, i));
    for (double x : f)
        if (!std::isfinite(x)) {
            d->t = __builtin_nan("");
            return js_mk_num(d->t);
        }
    // Out-of-range fields carry through days_from_civil and make_time. On 31 January, setMonth(1)
    // asks for 31 February, which becomes 3 March in a common year; setMonth(14) moves into March
    // of the following year.
    double nt = make_date(days_from_civil(std::trunc(f[0]), std::trunc(f[1]), std::trunc(f[2])),
                          make_time(std::trunc(f[3]), std::trunc(f[4]), std::trunc(f[5]), std::trunc(f[6])));
    d->t = time_clip(utc ? nt : utc_of_local(nt));
    return js_mk_num(d->t);
}

// max_args is how many fields, from first onward, each setter takes; setFullYear takes year, month
// and day.
JsValue set_full_year(int argc, JsValue* argv) { return set_fields(argc, argv, F_YEAR, 3, false); }
JsValue set_month(int argc, JsValue* argv) { return set_fields(argc, argv, F_MONTH, 2, false); }
JsValue set_date(int argc, JsValue* argv) { return set_fields(argc, argv, F_DATE, 1, false); }
JsValue set_hours(int argc, JsValue* argv) { return set_fields(argc, argv, F_HOURS, 4, false); }
JsValue set_minutes(int argc, JsValue* argv) { return set_fields(argc, argv, F_MINUTES, 3, false); }
JsValue set_seconds(int argc, JsValue* argv) { return set_fields(argc, argv, F_SECONDS, 2, false); }
JsValue set_milliseconds(int argc, JsValue* argv) { return set_fields(argc, argv, F_MS, 1, false); }
JsValue set_utc_full_year(int argc, JsValue* argv) { return set_fields(argc, argv, F_YEAR, 3, true); }
JsValue set_utc_month(int argc, JsValue* argv) { return set_fields(argc, argv, F_MONTH, 2, true); }
JsValue set_utc_date(int argc, JsValue* argv) { return set_fields(argc, argv, F_DATE, 1, true); }
JsValue set_utc_hours(int argc, JsValue* argv) { return set_fields(argc, argv, F_HOURS, 4, true); }
JsValue set_utc_minutes(int argc, JsValue* argv) { return set_fields(argc, argv, F_MINUTES, 3, true); }
JsValue set_utc_seconds(int argc, JsValue* argv) { return set_fields(argc, argv, F_SECONDS, 2, true); }
JsValue set_utc_milliseconds(int argc, JsValue* argv) { return set_fields(argc, argv, F_MS, 1, true); }

JsValue to_iso_string(int, JsValue*) {
    double t = this_date("toISOString")->t;
    // toISOString always prints UTC and throws RangeError for an invalid date instead of printing
    // text.
    if (t != t) qor_throw_range_error("Invalid time value");
    return qor_str_utf8(iso_string(t));
}

JsValue to_json(int, JsValue*) {
    JsValue self = this_val();
    // The receiver is converted with hint 1. A non-finite number, as an invalid Date gives,
    // becomes null.
    JsValue p = to_primitive(self, 1);
    if (p.tag == JS_NUMBER && !std::isfinite(p.as.num)) return JS_NULL();
    js_dispose_value(&p);
    // toISOString is looked up on this, so an override, or a non-Date receiver with its own
    // toISOString, is used.
    JsValue f = js_get_atom(self, atom_of_cstr("toISOString", 11));
    JsValue r = fn_call(f, self, 0, nullptr);
    js_dispose_value(&f);
    return r;
}

JsValue to_string_m(int, JsValue*) { return qor_str_utf8(date_to_string(this_date("toString")->t)); }

JsValue to_date_string(int, JsValue*) {
    double t = this_date("toDateString")->t;
    // Invalid dates print "Invalid Date" in every string form here except toISOString and toJSON.
    if (t != t) return str_js("Invalid Date");
    return qor_str_utf8(date_part(civil_from_time(local_time(t))));
}

JsValue to_time_string(int, JsValue*) {
    double t = this_date("toTimeString")->t;
    if (t != t) return str_js("Invalid Date");
    // Fields are local, while time_part gets the UTC instant for the offset and zone name, e.g.
    // "10:00:00 GMT+0100 (Central European Standard Time)".
    return qor_str_utf8(time_part(civil_from_time(local_time(t)), t));
}

JsValue to_utc_string(int, JsValue*) {
    double t = this_date("toUTCString")->t;
    if (t != t) return str_js("Invalid Date");
    Civil c = civil_from_time(t);
    char buf[80];
    // e.g. "Tue, 05 Mar 2024 10:00:00 GMT". Always UTC; toGMTString shares this function.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %s %02d:%02d:%02d GMT", kDays[c.weekday], c.day, kMonths[c.month],
                  year_text(c.year).c_str(), c.hour, c.minute, c.second);
    return qor_str_utf8(buf);
}

std::string locale_date(const Civil& c) {
    // Month/day/year with no padding, e.g. 3/5/2024, whatever the process locale.
    return std::to_string(c.month + 1) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year);
}
std::string locale_time(const Civil& c) {
    // 12-hour clock: hour 0 prints as 12 AM, 12 as 12 PM, 13 as 1 PM.
    int h = c.hour % 12;
    if (h == 0) h = 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h, c.minute, c.second, c.hour < 12 ? "AM" : "PM");
    return buf;
}

JsValue to_locale_string(int, JsValue*) {
    double t = this_date("toLocaleString")->t;
    if (t != t) return str_js("Invalid Date");
    Civil c = civil_from_time(local_time(t));
    // Joins the two parts with ", ", e.g. "3/5/2024, 10:00:00 AM".
    return qor_str_utf8(locale_date(c) + ", " + locale_time(c));
}
JsValue to_locale_date_string(int, JsValue*) {
    double t = this_date("toLocaleDateString")->t;
    if (t != t) return str_js("Invalid Date");
    return qor_str_utf8(locale_date(civil_from_time(local_time(t))));
}
JsValue to_locale_time_string(int, JsValue*) {
    double t = this_date("toLocaleTimeString")->t;
    if (t != t) return str_js("Invalid Date");
    return qor_str_utf8(locale_time(civil_from_time(local_time(t))));
}

JsValue to_primitive_m(int argc, JsValue* argv) {
    JsValue self = this_val();
    // Any object receiver is accepted, not only a Date.
    if (!is_obj(self)) qor_throw_type_error("Date.prototype [ @@toPrimitive ] called on non-object");
    std::string hint = qor_to_utf8(arg(argc, argv, 0));
    JsAtom order[2] = {ATOM_toString, ATOM_valueOf};
    // Hint "number" tries valueOf first; "string" and "default" try toString first. Any other hint
    // is a TypeError.
    if (hint == "number") std::swap(order[0], order[1]);
    else if (hint != "string" && hint != "default") qor_throw_type_error("Invalid hint: %s", hint.c_str());
    // The first method that is a function and returns a non-object supplies the result. Object
    // results are released and the next method is tried.
    for (JsAtom m : order) {
        JsValue f = js_get_atom(self, m);
        if (f.tag == JS_FUNCTION) {
            JsValue r = fn_call(f, self, 0, nullptr);
            js_dispose_value(&f);
            if (!is_obj(r)) return r;
            js_dispose_value(&r);
        } else {
            js_dispose_value(&f);
        }
    }
    // Reached only when neither method produced a primitive.
    qor_throw_type_error("Cannot convert object to primitive value");
}

} // namespace

std::string date_to_string(double t) {
    // Shared by Date() called as a function and by toString, e.g. "Tue Mar 05 2024 10:00:00
    // GMT+0100 (Central European Standard Time)".
    if (t != t) return "Invalid Date";
    Civil c = civil_from_time(local_time(t));
    return date_part(c) + " " + time_part(c, t);
}

double qor_date_value(JsValue date) {
    // NaN for anything that is not a Date object, so callers cannot tell a non-Date from an
    // invalid Date.
    if (date.tag != JS_OBJECT || date.as.obj->kind != K_DATE) return __builtin_nan("");
    return static_cast<JsDateObj*>(date.as.obj)->t;
}

JsValue qor_primitive_value(JsValue w) {
    // Boolean, Number, String and Symbol wrappers yield a clone of their primitive, and a Date
    // yields its time value. Anything else, including non-objects, gives a default-constructed
    // JsValue.
    if (w.tag != JS_OBJECT) return JsValue();
    switch (w.as.obj->kind) {
    case K_BOOLEAN:
    case K_NUMBER:
    case K_STRING:
    case K_SYMBOL_OBJ:
        return js_clone_value(static_cast<JsWrapper*>(w.as.obj)->prim);
    case K_DATE:
        return js_mk_num(static_cast<JsDateObj*>(w.as.obj)->t);
    default:
        return JsValue();
    }
}

void init_date() {
    JsObject* dp = obj_new_plain(proto_obj(QOR_PROTO_OBJECT));
    // The constructor length is 7. date_call handles plain calls; date_hook handles construction
    // and receives the prototype to use.
    JsFunction* ctor = make_ctor("Date", 7, date_call, date_hook, QOR_PROTO_DATE, dp);
    static const MethodDef statics[] = {
        {"now", date_now, 0},
        {"parse", date_parse, 1},
        {"UTC", date_utc, 7},
        {nullptr, nullptr, 0},
    };
    define_methods(ctor, statics);
    // valueOf shares get_time, and toGMTString shares to_utc_string with toUTCString.
    static const MethodDef methods[] = {
        {"getTime", get_time, 0},
        {"valueOf", get_time, 0},
        {"getFullYear", get_full_year, 0},
        {"getYear", get_year, 0},
        {"getMonth", get_month, 0},
        {"getDate", get_date, 0},
        {"getDay", get_day, 0},
        {"getHours", get_hours, 0},
        {"getMinutes", get_minutes, 0},
        {"getSeconds", get_seconds, 0},
        {"getMilliseconds", get_milliseconds, 0},
        {"getUTCFullYear", get_utc_full_year, 0},
        {"getUTCMonth", get_utc_month, 0},
        {"getUTCDate", get_utc_date, 0},
        {"getUTCDay", get_utc_day, 0},
        {"getUTCHours", get_utc_hours, 0},
        {"getUTCMinutes", get_utc_minutes, 0},
        {"getUTCSeconds", get_utc_seconds, 0},
        {"getUTCMilliseconds", get_utc_milliseconds, 0},
        {"getTimezoneOffset", get_timezone_offset, 0},
        {"setTime", set_time, 1},
        {"setFullYear", set_full_year, 3},
        {"setMonth", set_month, 2},
        {"setDate", set_date, 1},
        {"setHours", set_hours, 4},
        {"setMinutes", set_minutes, 3},
        {"setSeconds", set_seconds, 2},
        {"setMilliseconds", set_milliseconds, 1},
        {"setUTCFullYear", set_utc_full_year, 3},
        {"setUTCMonth", set_utc_month, 2},
        {"setUTCDate", set_utc_date, 1},
        {"setUTCHours", set_utc_hours, 4},
        {"setUTCMinutes", set_utc_minutes, 3},
        {"setUTCSeconds", set_utc_seconds, 2},
        {"setUTCMilliseconds", set_utc_milliseconds, 1},
        {"toISOString", to_iso_string, 0},
        {"toJSON", to_json, 1},
        {"toString", to_string_m, 0},
        {"toDateString", to_date_string, 0},
        {"toTimeString", to_time_string, 0},
        {"toUTCString", to_utc_string, 0},
        {"toGMTString", to_utc_string, 0},
        {"toLocaleString", to_locale_string, 0},
        {"toLocaleDateString", to_locale_date_string, 0},
        {"toLocaleTimeString", to_locale_time_string, 0},
        {nullptr, nullptr, 0},
    };
    define_methods(dp, methods);
    // Symbol.toPrimitive is keyed by a symbol atom, so it is installed separately from the
    // string-named methods.
    define_method_atom(dp, sym_atom(SYM_toPrimitive), to_primitive_m, 1, "[Symbol.toPrimitive]");
    register_global("Date", obj_value(ctor), QOR_G_Date);
}
