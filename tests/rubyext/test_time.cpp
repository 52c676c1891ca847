// The engine's Ruby Time, run in the engine's VM: construction, civil
// fields, arithmetic and comparison, the text forms, zone conversions and
// the error texts. Local-zone cases pin TZ to a POSIX rule (New York's), so
// they need no zone database and give the same answers on every machine.

#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <time.h>

// Runs Ruby snippets against the Time class in a live VM and compares the text of each result.
// Every test pins TZ first, opens its own RubyVm, then passes pairs of Ruby code and expected
// text. Expected text follows inspect, so a String result has quotes and a Time does not, while an
// exception reads as "Class: message". Rows of a list share one VM, so a class defined in one row
// serves the rows after it. This rule means five hours behind UTC, with daylight time (-0400) from
// March's second Sunday to November's first.
static const char *const NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";

// TZ belongs to the process, not to a VM, and nothing here restores it. A test that skipped this
// call would run in whatever zone the test before it left behind.
static void use_zone(const char *tz)
{
    // The last argument makes setenv replace a TZ that is already set. With 0, a value from the
    // machine's environment would win and the local results would change.
    setenv("TZ", tz, 1);
    // The C library keeps its own parsed copy of the zone, and localtime_r need not look at TZ
    // again, so the new value has to be loaded explicitly.
    tzset();
}

// The constructors are checked by class, and Comparable by inclusion: the ordering operators and
// between? used in the Comparison test come from it.
TEST(Time, ClassShape)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.superclass", "Object"},
        {"Time.include?(Comparable)", "true"},
        {"Time.gm(2020).class", "Time"},
        {"Time.now.class", "Time"},
        {"Time.new.class", "Time"},
        {"Time.respond_to?(:mktime)", "true"},
    });
}

// Seconds are rounded down, so the microseconds stay within 0..999999: -1.5 becomes -2 s plus
// 500000, and -0.25 becomes -1 s plus 750000. Fractions round to the nearest microsecond, with a
// carry when needed: 1.9999999 has 999999.9 µs left over, which rounds to a full second and gives
// 2 and 0. The second argument is added on top, so (1.5, 0.6) gives 500000 + 0.6, rounded to
// 500001. A nil counts as zero in either place.
TEST(Time, AtSplitsFloatsIntoSecondsAndMicroseconds)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.at(1.5).usec", "500000"},
        {"Time.at(1.5).to_i", "1"},
        {"Time.at(-1.5).to_i", "-2"},
        {"Time.at(-1.5).usec", "500000"},
        {"Time.at(-0.25).to_i", "-1"},
        {"Time.at(-0.25).usec", "750000"},
        {"Time.at(1.1).usec", "100000"},
        {"Time.at(1.9999999).to_i", "2"},
        {"Time.at(1.9999999).usec", "0"},
        {"Time.at(7).to_i", "7"},
        {"Time.at(7).usec", "0"},
        {"Time.at(-1).utc.to_s", "\"1969-12-31 23:59:59 UTC\""},
        {"Time.at(nil).to_i", "0"},
        {"Time.at(1.5).to_f", "1.5"},
        {"Time.at(1, 500000).to_f", "1.5"},
        {"Time.at(1, -1).to_i", "0"},
        {"Time.at(1, -1).usec", "999999"},
        {"Time.at(1, 2_500_000).to_i", "3"},
        {"Time.at(1, 2_500_000).usec", "500000"},
        {"Time.at(1.5, 0.6).usec", "500001"},
        {"Time.at(0, 1.4).usec", "1"},
        {"Time.at(0, nil).usec", "0"},
        {"Time.at(0).zone", "\"LOCAL\""},
        {"Time.at(0).utc?", "false"},
    });
}

// The largest 64-bit count divides into 9223372036854 s and 775807 µs. The smallest rounds down to
// -9223372036855 s, which leaves 224192 µs; it is written as -max - 1 so that the literal itself
// fits in 64 bits. In the last row the million microseconds carry one second into a count that is
// already at its maximum, and that must raise instead of wrapping.
TEST(Time, AtHugeMicrosecondsCarryWithoutOverflow)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.at(0, 9223372036854775807).to_i", "9223372036854"},
        {"Time.at(0, 9223372036854775807).usec", "775807"},
        {"Time.at(0, -9223372036854775807 - 1).to_i", "-9223372036855"},
        {"Time.at(0, -9223372036854775807 - 1).usec", "224192"},
        {"Time.at(9223372036854775807, 1_000_000)",
         "ArgumentError: 9.223372036854776e+18 out of Time range"},
    });
}

// Infinity and NaN get FloatDomainError, while finite values that are too large get ArgumentError.
// The limit is about 9.22e18 for 64-bit seconds, so 1e19 and -9.3e18 fail there. Strings and
// Symbols are refused and not parsed, unlike nil, which the previous rows accept as zero.
TEST(Time, AtRejectsBadSeconds)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.at(1.0 / 0)", "FloatDomainError: Infinity"},
        {"Time.at(-1.0 / 0)", "FloatDomainError: -Infinity"},
        {"Time.at(0.0 / 0)", "FloatDomainError: NaN"},
        {"Time.at(0, 1.0 / 0)", "FloatDomainError: Infinity"},
        {"Time.at(1e19)", "ArgumentError: 1.0e+19 out of Time range"},
        {"Time.at(-9.3e18)", "ArgumentError: -9.3e+18 out of Time range"},
        {"Time.at(0, 1e19)", "ArgumentError: 1.0e+19 out of Time range"},
        // In the Float range, but past what the civil calendar can hold.
        {"Time.at(9.0e18)", "ArgumentError: 9.0e+18 out of Time range"},
        {"Time.at(2**62)", "ArgumentError: 4.611686018427388e+18 out of Time range"},
        {"Time.at('1')", "TypeError: can't convert String into an exact number"},
        {"Time.at(0, :x)", "TypeError: can't convert Symbol into an exact number"},
        {"Time.at", "ArgumentError: wrong number of arguments (given 0, expected 1..2)"},
        {"Time.at(1, 2, 3)", "ArgumentError: wrong number of arguments (given 3, expected 1..2)"},
    });
}

// The zone is New York on purpose: a civil time read as local by mistake would be off by four or
// five hours. Years are taken literally, so 1 is the year 1, and year 0 exists as a leap year: its
// start lies 31622400 s, or 366 days, before that of year 1. Microseconds outside 0..999999 carry
// or borrow, so 1_500_000 adds a second and -1 steps back into 2019. A Float month is cut to its
// whole part.
TEST(Time, CivilFieldsToUtc)
{
    use_zone(NEW_YORK);
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.gm(2020)", "2020-01-01 00:00:00 UTC"},
        {"Time.utc(2020, 1, 2)", "2020-01-02 00:00:00 UTC"},
        {"Time.gm(2000, 1, 1).to_i", "946684800"},
        {"Time.gm(2038, 1, 19, 3, 14, 8).to_i", "2147483648"},
        {"Time.gm(2021, 7, 4, 13, 45, 30).to_i", "1625406330"},
        {"Time.gm(1, 1, 1).to_i", "-62135596800"},
        {"Time.gm(0).to_i", "-62167219200"},
        {"Time.gm(1960, 5, 6, 7, 8, 9).to_i", "-304707111"},
        {"Time.gm(1960, 5, 6, 7, 8, 9)", "1960-05-06 07:08:09 UTC"},
        {"Time.gm(1969, 12, 31, 23, 59, 58).to_i", "-2"},
        {"Time.gm(-1)", "-1-01-01 00:00:00 UTC"},
        {"Time.gm(12345, 6, 7)", "12345-06-07 00:00:00 UTC"},
        {"Time.gm(2020, 1, 1, 0, 0, 0, 250).usec", "250"},
        {"Time.gm(2020, 1, 1, 0, 0, 0, 1_500_000)", "2020-01-01 00:00:01 UTC"},
        {"Time.gm(2020, 1, 1, 0, 0, 0, 1_500_000).usec", "500000"},
        {"Time.gm(2020, 1, 1, 0, 0, 0, -1)", "2019-12-31 23:59:59 UTC"},
        {"Time.gm(2020, 1, 1, 0, 0, 0, -1).usec", "999999"},
        {"Time.gm(2020, 1.9).month", "1"},
    });
}

// March 1 is day 61 in a leap year (31 + 29 + 1) and day 60 otherwise, which tells 1600 and 2000
// apart from 1900 and 2100. Days up to 31 pass in any month and roll over: February 2020 has 29
// days, so the 31st becomes March 2. Hour 24 and second 60 roll forward in the same way, across a
// year's end too.
TEST(Time, LeapYearsAndRollOver)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.gm(2000, 2, 29).yday", "60"},
        {"Time.gm(2000, 3, 1).yday", "61"},
        {"Time.gm(1900, 3, 1).yday", "60"},
        {"Time.gm(2024, 12, 31).yday", "366"},
        {"Time.gm(2023, 12, 31).yday", "365"},
        {"Time.gm(2100, 3, 1).yday", "60"},
        {"Time.gm(1600, 3, 1).yday", "61"},
        {"Time.gm(1900, 2, 29)", "1900-03-01 00:00:00 UTC"},
        {"Time.gm(2020, 2, 31)", "2020-03-02 00:00:00 UTC"},
        {"Time.gm(2020, 1, 1, 24)", "2020-01-02 00:00:00 UTC"},
        {"Time.gm(2020, 12, 31, 24)", "2021-01-01 00:00:00 UTC"},
        {"Time.gm(2016, 12, 31, 23, 59, 60)", "2017-01-01 00:00:00 UTC"},
    });
}

// Fields beyond their limits raise and do not roll over. Hour 24 passes only with zero minutes and
// seconds, so 24:00:01 and 24:01 are refused.
TEST(Time, CivilFieldsOutOfRange)
{
    use_zone("UTC");
    RubyVm vm;
    // One text serves the UTC and the local constructors, so gm, local, mktime and new have to
    // apply the same limits. 1969-12-31 23:59:59 is a case apart: its fields are valid, but it
    // comes to -1 seconds, the value C's mktime returns for failure, and it has its own message.
    // Time.at(-1) does give that instant.
    const char *range = "RuntimeError: argument out of range";
    expect_ruby(vm, {
        {"Time.gm(2020, 13)", range},
        {"Time.gm(2020, 0)", range},
        {"Time.gm(2020, 1, 0)", range},
        {"Time.gm(2020, 1, 32)", range},
        {"Time.gm(2020, 1, 1, -1)", range},
        {"Time.gm(2020, 1, 1, 25)", range},
        {"Time.gm(2020, 1, 1, 0, 60)", range},
        {"Time.gm(2020, 1, 1, 0, -1)", range},
        {"Time.gm(2020, 1, 1, 0, 0, 61)", range},
        {"Time.gm(2020, 1, 1, 24, 0, 1)", range},
        {"Time.gm(2020, 1, 1, 24, 1)", range},
        {"Time.local(2020, 13)", range},
        {"Time.mktime(2020, 1, 1, 24, 0, 1)", range},
        {"Time.new(2020, 13)", range},
        {"Time.gm(1969, 12, 31, 23, 59, 59)", "ArgumentError: Not a valid time."},
        {"Time.gm", "ArgumentError: wrong number of arguments (given 0, expected 1..7)"},
        {"Time.gm(1, 2, 3, 4, 5, 6, 7, 8)",
         "ArgumentError: wrong number of arguments (given 8, expected 1..7)"},
        {"Time.gm(2020, 'x')", "TypeError: String cannot be converted to Integer"},
    });
}

// Years far from now are computed in closed form: no loop, no overflow,
// and the time-range error once seconds or the civil year cannot hold them.
TEST(Time, HugeYearsRaiseTheRangeError)
{
    use_zone("UTC");
    RubyVm vm;
    // Two limits are at work. 2**62 years come to about 1.46e26 s, far past 64 bits, while 2**33
    // years come to about 2.7e17 s, which would fit, so there the civil year is what fails. The
    // last good year, 2147485547, is 2147483647 + 1900: the largest 32-bit int in a year field
    // that counts from 1900, as C's struct tm does.
    expect_ruby(vm, {
        {"Time.gm(2**62)", "ArgumentError: 1.4553075432258413e+26 out of Time range"},
        {"Time.gm(-(2**62))", "ArgumentError: -1.4553075432258426e+26 out of Time range"},
        {"Time.gm(9223372036854775807)", "ArgumentError: 2.9106150864516832e+26 out of Time range"},
        {"Time.gm(-9223372036854775807 - 1)",
         "ArgumentError: -2.9106150864516846e+26 out of Time range"},
        {"Time.gm(2**33)", "ArgumentError: 2.710720914357024e+17 out of Time range"},
        {"Time.local(2**62)", "ArgumentError: 1.4553075432258413e+26 out of Time range"},
        // The last year the civil fields hold: the year itself is not offset.
        {"Time.gm(2147485547, 12, 31).year", "2147485547"},
        {"Time.gm(2147485547, 12, 31)", "2147485547-12-31 00:00:00 UTC"},
        {"Time.gm(2147485547, 12, 31).asctime", "\"Wed Dec 31 00:00:00 2147485547\""},
        {"Time.gm(2147485548)", "ArgumentError: 6.77680361916768e+16 out of Time range"},
    });
}

// The day of the year counts from 1 and the weekday from 0 for Sunday. July 4, 2021 is 181 days of
// January to June plus 4, so 185, and a Sunday.
TEST(Time, Fields)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"t = Time.gm(2021, 7, 4, 13, 45, 30, 250); [t.year, t.mon, t.month, t.day, t.mday]",
         "[2021, 7, 7, 4, 4]"},
        {"t = Time.gm(2021, 7, 4, 13, 45, 30, 250); [t.hour, t.min, t.sec, t.usec]",
         "[13, 45, 30, 250]"},
        {"t = Time.gm(2021, 7, 4, 13, 45, 30, 250); [t.wday, t.yday, t.dst?, t.zone]",
         "[0, 185, false, \"UTC\"]"},
        {"t = Time.gm(2021, 7, 4, 13, 45, 30, 250); [t.to_i, t.to_f]",
         "[1625406330, 1625406330.00025]"},
        {"Time.gm(2021, 7, 4).to_i.class", "Integer"},
        {"Time.gm(2021, 7, 4).to_f.class", "Float"},
    });
}

// June 2, 2024 is a Sunday, so day 2 + i should answer to predicate i. For i = 2, June 4,
// index(true) gives 2 only if sunday? and monday? are false and tuesday? is true. The wday row
// checks the same week by number.
TEST(Time, WeekdayPredicates)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.gm(2024, 6, 2).sunday?", "true"},
        {"Time.gm(2024, 6, 2).monday?", "false"},
        {"(0..6).map { |i| t = Time.gm(2024, 6, 2 + i); [t.sunday?, t.monday?, t.tuesday?, "
         "t.wednesday?, t.thursday?, t.friday?, t.saturday?].index(true) }",
         "[0, 1, 2, 3, 4, 5, 6]"},
        {"(0..6).map { |i| Time.gm(2024, 6, 2 + i).wday }", "[0, 1, 2, 3, 4, 5, 6]"},
    });
}

// asctime pads the day with a space and the year with zeros to four digits, and lets longer years
// run on. The last row shows that the suffix follows the object's mode and not its offset: after
// localtime it reads +0000 even though the zone is UTC.
TEST(Time, TextForms)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.gm(2020, 1, 2).to_s", "\"2020-01-02 00:00:00 UTC\""},
        {"Time.gm(2020, 1, 2).inspect", "\"2020-01-02 00:00:00 UTC\""},
        {"Time.gm(2020, 1, 2).asctime", "\"Thu Jan  2 00:00:00 2020\""},
        {"Time.gm(2020, 1, 2).ctime", "\"Thu Jan  2 00:00:00 2020\""},
        {"Time.gm(2021, 11, 25, 9, 8, 7).asctime", "\"Thu Nov 25 09:08:07 2021\""},
        {"Time.gm(5).asctime", "\"Sat Jan  1 00:00:00 0005\""},
        {"Time.gm(12345, 6, 7).asctime", "\"Thu Jun  7 00:00:00 12345\""},
        {"Time.gm(2020, 1, 2).localtime.to_s", "\"2020-01-02 00:00:00 +0000\""},
    });
}

// A Time minus a Time gives a Float of seconds, while adding or subtracting a number gives a new
// Time in the receiver's zone mode and leaves the receiver alone. Half a second before 2020 is
// 23:59:59 plus 500000 µs, by the same rounding down as in Time.at. The range error may name the
// operand (1.0e+19) or the sum: 1577836800 + 9223372036854775807 prints as 9.223372038432612e+18.
// The wrong argument counts go through send, since operator syntax cannot express them.
TEST(Time, Arithmetic)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"t = Time.gm(2020, 1, 1); (t + 0.25) - t", "0.25"},
        {"t = Time.gm(2020, 1, 1); t - t", "0.0"},
        {"Time.at(0) - Time.at(1.5)", "-1.5"},
        {"Time.at(2, 250000) - Time.at(1, 750000)", "0.5"},
        {"Time.gm(2020, 1, 1) + 86400", "2020-01-02 00:00:00 UTC"},
        {"Time.gm(2020, 1, 1) - 0.5", "2019-12-31 23:59:59 UTC"},
        {"(Time.gm(2020, 1, 1) - 0.5).usec", "500000"},
        {"(Time.gm(2020, 1, 1) + 1.5).usec", "500000"},
        {"(Time.gm(2020, 1, 1) + -1.5).usec", "500000"},
        {"(Time.gm(2020, 1, 1) + -1.5).to_i - Time.gm(2020, 1, 1).to_i", "-2"},
        {"(Time.gm(2020, 1, 1) + nil) == Time.gm(2020, 1, 1)", "true"},
        {"(Time.gm(2020, 1, 1) + 1).utc?", "true"},
        {"(Time.at(0) + 1).zone", "\"LOCAL\""},
        {"t = Time.gm(2020); t + 1; t.to_i", "1577836800"},
        {"Time.gm(2020) + 'x'", "TypeError: can't convert String into an exact number"},
        {"Time.gm(2020) + Time.gm(2020)", "TypeError: can't convert Time into an exact number"},
        {"Time.gm(2020) + 1.0 / 0", "FloatDomainError: Infinity"},
        {"Time.gm(2020) - 1e19", "ArgumentError: 1.0e+19 out of Time range"},
        {"Time.gm(2020) + 9223372036854775807",
         "ArgumentError: 9.223372038432612e+18 out of Time range"},
        {"Time.gm(2020) - Time.allocate", "ArgumentError: uninitialized time"},
        {"Time.gm(2020).send(:+)", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"Time.gm(2020).send(:-, 1, 2)",
         "ArgumentError: wrong number of arguments (given 2, expected 1)"},
    });
}

// Equality and order depend on the instant, down to one microsecond, and not on UTC or local mode.
// Against something that is not a Time, == gives false and <=> gives nil, and that nil is what
// makes Comparable's < raise. An uninitialized Time on the right is merely unequal; on the left it
// raises, as UninitializedInstancesRaise shows.
TEST(Time, Comparison)
{
    use_zone(NEW_YORK);
    RubyVm vm;
    expect_ruby(vm, {
        {"t = Time.gm(2020); t == t.getlocal", "true"},
        {"t = Time.gm(2020); t == Time.at(t.to_i)", "true"},
        {"t = Time.gm(2020); t == t + 0.000001", "false"},
        {"Time.gm(2020) == 5", "false"},
        {"Time.gm(2020) == Time.allocate", "false"},
        {"Time.gm(2020) <=> 5", "nil"},
        {"t = Time.gm(2020); t <=> t + 1", "-1"},
        {"t = Time.gm(2020); (t + 1) <=> t", "1"},
        {"t = Time.gm(2020); t <=> Time.at(t.to_i)", "0"},
        {"Time.at(1, 1) <=> Time.at(1, 2)", "-1"},
        {"Time.at(1, 2) <=> Time.at(1, 1)", "1"},
        {"t = Time.gm(2020); t < t + 0.5", "true"},
        {"t = Time.gm(2020); t.between?(t - 1, t + 1)", "true"},
        {"t = Time.gm(2020); [t + 2, t, t + 1].sort.map { |x| x.to_i - t.to_i }", "[0, 1, 2]"},
        {"Time.gm(2020) < 5", "ArgumentError: comparison of Time with 5 failed"},
        {"Time.gm(2020).send(:==)", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"Time.gm(2020).send(:<=>, 1, 2)",
         "ArgumentError: wrong number of arguments (given 2, expected 1)"},
    });
}

// localtime, utc and gmtime switch the receiver itself and return it, whereas getlocal, getutc and
// getgm return another object and leave the receiver's mode as it was. Midnight UTC on January 1
// is 19:00 the day before at -0500, and on July 1 it is 20:00 at -0400. dst? is false for a UTC
// time even in July.
TEST(Time, ZoneConversions)
{
    use_zone(NEW_YORK);
    RubyVm vm;
    expect_ruby(vm, {
        {"t = Time.gm(2020, 1, 1); [t.utc?, t.gmt?, t.zone]", "[true, true, \"UTC\"]"},
        {"t = Time.gm(2020, 1, 1); t.localtime.equal?(t)", "true"},
        {"t = Time.gm(2020, 1, 1); t.localtime; [t.utc?, t.zone, t.to_s]",
         "[false, \"LOCAL\", \"2019-12-31 19:00:00 -0500\"]"},
        {"t = Time.gm(2020, 1, 1); t.localtime; t.utc.equal?(t)", "true"},
        {"t = Time.gm(2020, 1, 1); t.localtime.gmtime; [t.zone, t.hour]", "[\"UTC\", 0]"},
        {"t = Time.gm(2020, 7, 1); l = t.getlocal; [l.equal?(t), t.zone, l.zone, l.to_s]",
         "[false, \"UTC\", \"LOCAL\", \"2020-06-30 20:00:00 -0400\"]"},
        {"t = Time.at(0); u = t.getutc; [u.to_s, t.zone]",
         "[\"1970-01-01 00:00:00 UTC\", \"LOCAL\"]"},
        {"Time.at(0).getgm.utc?", "true"},
        {"t = Time.gm(2020, 1, 1, 0, 0, 0, 7); t.getlocal.usec", "7"},
        {"Time.gm(2020, 7, 1).getlocal.dst?", "true"},
        {"Time.gm(2020, 1, 1).getlocal.dst?", "false"},
        {"Time.gm(2020, 7, 1).dst?", "false"},
    });
}

// Noon on July 1 is 16:00 UTC, as daylight time applies, while midnight on January 1 is 05:00 UTC.
// The refused value -1 falls at 18:59:59 on December 31, 1969 here, and its neighbours 0 and -2
// both work. That local day is a Wednesday although the epoch is a Thursday in UTC, so the last
// rows fail if the weekday is taken from UTC.
TEST(Time, LocalCivilFields)
{
    use_zone(NEW_YORK);
    RubyVm vm;
    expect_ruby(vm, {
        {"Time.local(2020, 7, 1, 12).to_i", "1593619200"},
        {"Time.local(2020, 1, 1).to_i", "1577854800"},
        {"Time.mktime(2020, 1, 1)", "2020-01-01 00:00:00 -0500"},
        {"Time.local(2020, 7, 1)", "2020-07-01 00:00:00 -0400"},
        {"Time.local(2020, 7, 1).zone", "\"LOCAL\""},
        {"Time.local(2020, 7, 1).dst?", "true"},
        {"Time.local(2020, 12, 31, 24)", "2021-01-01 00:00:00 -0500"},
        {"Time.local(2020, 1, 1, 0, 0, 0, 42).usec", "42"},
        {"Time.new(2020, 1, 1)", "2020-01-01 00:00:00 -0500"},
        {"Time.new(2020, 1, 1).zone", "\"LOCAL\""},
        {"Time.local(1969, 12, 31, 19).to_i", "0"},
        {"Time.local(1969, 12, 31, 18, 59, 59)", "ArgumentError: Not a valid time."},
        {"Time.local(1969, 12, 31, 18, 59, 58).to_i", "-2"},
        {"Time.at(0)", "1969-12-31 19:00:00 -0500"},
        {"Time.at(0).asctime", "\"Wed Dec 31 19:00:00 1969\""},
        {"Time.at(0).wednesday?", "true"},
    });
}

// The precise wall clock: time() may read a coarse clock that lags behind
// the one Time.now uses, by up to a scheduler tick.
static long long wall_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Dropping the nanoseconds rounds down to the whole second, which is how Time's to_i cuts a
    // present-day time, so the two can be compared directly.
    return (long long)ts.tv_sec;
}

TEST(Time, NowIsTheWallClock)
{
    use_zone(NEW_YORK);
    RubyVm vm;
    // The Ruby reading is held between two C readings, so the test needs no tolerance and still
    // passes when the second changes midway. The order of the three calls is what makes the bounds
    // valid.
    long long before = wall_seconds();
    // eval returns text. If it returned an error message in place of digits, stoll would throw and
    // the test would fail here.
    long long now = std::stoll(vm.eval("Time.now.to_i"));
    long long after = wall_seconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    long long fresh = std::stoll(vm.eval("Time.new.to_i"));
    EXPECT_LE(before, fresh);
    // The upper bound is read afresh, because the earlier one was taken before Time.new ran and
    // could be a second behind.
    EXPECT_LE(fresh, wall_seconds());
    expect_ruby(vm, {
        {"Time.now.zone", "\"LOCAL\""},
        {"Time.new.zone", "\"LOCAL\""},
        {"a = Time.now; b = Time.now; b >= a", "true"},
        {"u = Time.now.usec; u >= 0 && u <= 999999", "true"},
        {"Time.now(1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
    });
}

// Calling initialize again replaces the value and makes the object local, but a call that raises
// leaves the old value whole: after month 13 the time still reads 2020 in UTC. dup carries over
// microseconds and mode, and a later localtime on the copy does not reach the source.
// initialize_copy wants the same class on both sides, so even a Time given to a MyTime is refused,
// while an allocated, still empty Time may be the target.
TEST(Time, InitializeAndCopy)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"t = Time.gm(2020); t.send(:initialize, 2021, 5); [t.to_s, t.zone]",
         "[\"2021-05-01 00:00:00 +0000\", \"LOCAL\"]"},
        {"t = Time.gm(2020); (t.send(:initialize, 2021, 13) rescue nil); t.to_s",
         "\"2020-01-01 00:00:00 UTC\""},
        {"t = Time.gm(2020, 1, 1, 0, 0, 0, 5); d = t.dup; [d == t, d.usec, d.utc?, d.equal?(t)]",
         "[true, 5, true, false]"},
        {"t = Time.gm(2020); d = t.dup; d.localtime; [t.zone, d.zone]", "[\"UTC\", \"LOCAL\"]"},
        {"t = Time.gm(2020); t.clone == t", "true"},
        {"t = Time.gm(2020); t.send(:initialize_copy, t).equal?(t)", "true"},
        {"Time.gm(2020).send(:initialize_copy, 5)", "TypeError: wrong argument class"},
        {"class MyTime < Time; end; MyTime.gm(2020).send(:initialize_copy, Time.gm(2020))",
         "TypeError: wrong argument class"},
        {"Time.allocate.send(:initialize_copy, Time.gm(2020))", "2020-01-01 00:00:00 UTC"},
        {"Time.gm(2020).send(:initialize_copy, Time.allocate)", "ArgumentError: uninitialized time"},
        {"Time.gm(2020).send(:initialize_copy)",
         "ArgumentError: wrong number of arguments (given 0, expected 1)"},
    });
}

// The first row defines MyTime for the rest of the list, so it must stay first. Constructors,
// arithmetic and the get conversions should build the receiver's class and not plain Time;
// equality still works across the two classes.
TEST(Time, SubclassesKeepTheirClass)
{
    use_zone("UTC");
    RubyVm vm;
    expect_ruby(vm, {
        {"class MyTime < Time; end; MyTime.gm(2020).class", "MyTime"},
        {"MyTime.now.class", "MyTime"},
        {"MyTime.at(0).class", "MyTime"},
        {"MyTime.local(2020).class", "MyTime"},
        {"(MyTime.gm(2020) + 1).class", "MyTime"},
        {"(MyTime.gm(2020) - 1).class", "MyTime"},
        {"MyTime.at(0).getutc.class", "MyTime"},
        {"MyTime.gm(2020).getlocal.class", "MyTime"},
        {"MyTime.gm(2020) == Time.gm(2020)", "true"},
    });
}

// allocate makes an object without running initialize, so it holds no time yet. Reading,
// converting, comparing or calculating with it as the receiver must raise instead of using an
// unset value. The last row shows that a later initialize makes the same object usable.
TEST(Time, UninitializedInstancesRaise)
{
    use_zone("UTC");
    RubyVm vm;
    const char *uninit = "ArgumentError: uninitialized time";
    expect_ruby(vm, {
        {"Time.allocate.year", uninit},
        {"Time.allocate.to_s", uninit},
        {"Time.allocate.asctime", uninit},
        {"Time.allocate + 1", uninit},
        {"Time.allocate - 1", uninit},
        {"Time.allocate == Time.gm(2020)", uninit},
        {"Time.allocate <=> Time.gm(2020)", uninit},
        {"Time.allocate.utc", uninit},
        {"Time.allocate.getlocal", uninit},
        {"Time.allocate.zone", uninit},
        {"Time.allocate.sunday?", uninit},
        {"t = Time.allocate; t.send(:initialize, 2020); t.year", "2020"},
    });
}

// Every VM open installs the class afresh.
TEST(Time, EachVmHasItsOwnClass)
{
    use_zone("UTC");
    RubyVm first;
    // The method is added before the second VM opens and while the first stays open. If the class
    // were shared between VMs, the second would already see extra.
    first.eval("class Time; def extra; 1; end; end");
    RubyVm second;
    EXPECT_EQ(first.eval("Time.gm(2020).extra"), "1");
    EXPECT_EQ(second.eval("Time.gm(2020).respond_to?(:extra)"), "false");
    // A weekday predicate shows that the second VM has a working Time of its own, with its methods
    // installed while the first VM is still alive.
    EXPECT_EQ(second.eval("Time.gm(2024, 6, 2).sunday?"), "true");
}
