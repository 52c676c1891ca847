// The Ruby class `Time`: seconds and microseconds since the epoch with a
// zone (UTC or local) and the civil fields of that instant in that zone,
// computed with gmtime_r / localtime_r. Runs on the VM's thread. Local time
// follows the process's TZ as the C library last read it. Civil fields are
// turned into seconds in closed form with 128-bit arithmetic, so no year
// loops or overflows; results outside 64-bit seconds raise.

#include "rubyext/ruby_time.h"

#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/irep.h>
#include <mruby/string.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

// Time values are kept in a small struct owned by an mruby data object, and most methods follow
// one path: read the receiver with time_get, compute a new second and microsecond pair, pass it
// through time_set, and wrap the result with time_wrap. time_set normalises the pair and derives
// the civil fields, so accessors and formatters just read what is stored. Constructors reach
// time_set from the clock, from a number or from calendar fields. Arithmetic and getutc/getlocal
// build new objects, while utc and localtime rewrite the receiver. The gem init has to run before
// Ruby code can use the class.
enum {
    TIME_ZONE_NONE = 0,
    TIME_ZONE_UTC = 1,
    TIME_ZONE_LOCAL = 2,
};

static const int64_t USEC_PER_SEC = 1000000;

// The payload of one Time object. time_set writes the four members together; changing one by hand
// would leave civil describing another instant or zone.
struct fwh_time {
    // Whole seconds since the epoch, rounded down rather than toward zero: a quarter second before
    // the epoch is stored as sec -1 with usec 750000.
    int64_t sec;
    // Stays within 0..999999 once time_set has run. Comparison, to_i and usec rely on that range.
    int64_t usec;
    int32_t zone;
    // Derived from sec and zone and kept so that accessors need no conversion. For local times it
    // reflects the TZ rules in force when time_set ran.
    struct tm civil;
};

// Indexed by tm_wday, where Sunday is 0. Fixed English names keep asctime independent of the C
// locale.
static const char *const WEEKDAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Days before each month in a common year.
static const int DAYS_BEFORE_MONTH[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

static void time_free(mrb_state *mrb, void *p)
{
    mrb_free(mrb, p);
}

// mruby recognises a Time payload by the address of this descriptor, not by its text, so objects
// must be tagged with this very variable. The second member is the function the garbage collector
// calls to release the payload.
static const mrb_data_type time_type = {"Time", time_free};

// Takes a double because the offending value often does not fit in 64-bit seconds; the number in
// the message may therefore be rounded. Does not return, since mrb_raisef unwinds to the Ruby
// caller.
static void raise_out_of_range(mrb_state *mrb, double sec)
{
    mrb_raisef(mrb, E_ARGUMENT_ERROR, "%v out of Time range", mrb_float_value(mrb, sec));
}

// A Time made by `allocate` has no data type yet, so this tests for missing
// data before mruby's type check, which would call it a TypeError.
static struct fwh_time *time_get(mrb_state *mrb, mrb_value self)
{
    // Both cases of missing data count as uninitialised: no type yet, or this type with a null
    // pointer, which is what time_replace leaves behind if its allocation raises. Other objects
    // fall through to mruby's check, which raises for a wrong type.
    if (mrb_data_p(self) && !DATA_PTR(self) && (!DATA_TYPE(self) || DATA_TYPE(self) == &time_type)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "uninitialized time");
    }
    return (struct fwh_time *)mrb_data_get_ptr(mrb, self, &time_type);
}

// Normalises (sec, usec), computes the civil fields in `zone` and only then
// stores everything in `t`, so a raise leaves `t` as it was.
static void time_set(mrb_state *mrb, struct fwh_time *t, int64_t sec, int64_t usec, int32_t zone)
{
    // Negative microseconds borrow whole seconds. For usec -1500000, k is 1499999, borrow is 2 and
    // usec becomes 999999 - 499999 = 500000, so two seconds back plus half a second gives -1.5. An
    // exact -1000000 borrows 1 and leaves 0.
    if (usec < 0) {
        // -(usec + 1) cannot overflow, even for the most negative usec.
        int64_t k = -(usec + 1);
        int64_t borrow = k / USEC_PER_SEC + 1;
        usec = (USEC_PER_SEC - 1) - k % USEC_PER_SEC;
        // k is reused here as the output of the checked subtraction; its earlier value is no
        // longer needed.
        if (__builtin_sub_overflow(sec, borrow, &k)) {
            raise_out_of_range(mrb, (double)sec - (double)borrow);
        }
        sec = k;
    } else if (usec >= USEC_PER_SEC) {
        int64_t carry = usec / USEC_PER_SEC;
        usec %= USEC_PER_SEC;
        int64_t sum;
        if (__builtin_add_overflow(sec, carry, &sum)) {
            raise_out_of_range(mrb, (double)sec + (double)carry);
        }
        sec = sum;
    }
    struct tm civil;
    memset(&civil, 0, sizeof civil);
    time_t s = (time_t)sec;
    // The library returns null when the year does not fit the int in tm_year, so a second count
    // can be valid in 64 bits and still be refused below.
    struct tm *ok = zone == TIME_ZONE_UTC ? gmtime_r(&s, &civil) : localtime_r(&s, &civil);
    if (!ok) {
        raise_out_of_range(mrb, (double)sec);
    }
    // Nothing from here on can raise. time_utc and time_localtime pass the receiver's own struct
    // as t, so storing earlier would leave it half changed after a failure.
    t->sec = sec;
    t->usec = usec;
    t->zone = zone;
    t->civil = civil;
}

// A new data object of `cls` holding a copy of `src`. The object exists
// before the malloc, so a failed allocation leaks nothing.
static mrb_value time_wrap(mrb_state *mrb, struct RClass *cls, const struct fwh_time *src)
{
    struct RData *d = mrb_data_object_alloc(mrb, cls, nullptr, &time_type);
    // If this raises, d is an ordinary object with null data, which the collector can reclaim.
    struct fwh_time *t = (struct fwh_time *)mrb_malloc(mrb, sizeof *t);
    *t = *src;
    d->data = t;
    return mrb_obj_value(d);
}

// Guards the double to int64_t casts in the two argument readers, since casting a value outside
// the target range is undefined in C++. Infinities and NaN are tested first to give them a
// FloatDomainError instead of the range message.
static void check_float_time(mrb_state *mrb, mrb_value v, double d)
{
    if (isinf(d)) {
        mrb_raise(mrb, E_FLOATDOMAIN_ERROR, d < 0 ? "-Infinity" : "Infinity");
    }
    if (isnan(d)) {
        mrb_raise(mrb, E_FLOATDOMAIN_ERROR, "NaN");
    }
    // The bounds are -2^63, which is allowed, and 2^63, which is not. The upper test uses >=
    // because the largest int64_t has no exact double and would round up to 2^63.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "%v out of Time range", v);
    }
}

// A seconds argument: an Integer as it is, a Float split into whole seconds
// (toward zero) and rounded microseconds, nil as 0.
static void time_arg_seconds(mrb_state *mrb, mrb_value v, int64_t *sec, int64_t *usec)
{
    if (mrb_nil_p(v)) {
        *sec = 0;
        *usec = 0;
    } else if (mrb_integer_p(v)) {
        *sec = mrb_integer(v);
        *usec = 0;
    } else if (mrb_float_p(v)) {
        double d = mrb_float(v);
        check_float_time(mrb, v, d);
        // The fraction keeps the sign of d: -1.25 gives sec -1 and usec -250000, which time_set
        // turns into -2 and 750000. Rounding can also yield a full 1000000, as for 0.9999999, and
        // time_set carries that into the seconds. Callers must therefore treat the pair as not yet
        // normalised.
        double whole = trunc(d);
        *sec = (int64_t)whole;
        *usec = (int64_t)llround((d - whole) * 1e6);
    } else {
        mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y into an exact number", v);
    }
}

// A microseconds argument: an Integer as it is, a Float rounded, nil as 0.
static int64_t time_arg_usec(mrb_state *mrb, mrb_value v)
{
    if (mrb_nil_p(v)) {
        return 0;
    }
    // No range limit applies here, so the result may be negative or far larger than one second.
    // time_s_at splits it before adding.
    if (mrb_integer_p(v)) {
        return mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        double d = mrb_float(v);
        check_float_time(mrb, v, d);
        double r = round(d);
        // Rounding can reach 2^63 from just below it.
        if (r >= 9223372036854775808.0) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR, "%v out of Time range", v);
        }
        return (int64_t)r;
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y into an exact number", v);
    // Not reached, because mrb_raisef does not return; it gives the function a value on every
    // path.
    return 0;
}

// Division rounding toward minus infinity. C++ division truncates toward zero, so the quotient is
// lowered by one when there is a remainder and the signs differ: -1 / 4 gives 0 and becomes -1.
// The leap year count needs this for years before 1.
static __int128 floor_div(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q -= 1;
    }
    return q;
}

// Gregorian rule, applied to negative years as well: 2000 is a leap year and 1900 is not. A
// remainder compared with zero works for either sign.
static bool leap_year(__int128 y)
{
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// Leap years in 1..y (negative counts for y < 0, consistently).
static __int128 leaps_through(__int128 y)
{
    // Differences of this count are what matter. leaps_through(0) is 0 and leaps_through(-1) is -1
    // + 1 - 1 = -1, so year 0 is counted as one leap year.
    return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// Civil fields (year, month, day, hour, min, sec, usec; defaults 1, 1, 0, 0,
// 0, 0) to a Time in `zone`.
static void time_from_civil(mrb_state *mrb, mrb_int argc, const mrb_int *args, int32_t zone,
                            struct fwh_time *out)
{
    // Defaults for fields the caller left out. Only the first argc entries of args are read,
    // because the callers leave the rest of their arrays unset.
    mrb_int f[7] = {0, 1, 1, 0, 0, 0, 0};
    for (mrb_int i = 0; i < argc && i < 7; i++) {
        f[i] = args[i];
    }
    mrb_int year = f[0], mon = f[1], day = f[2], hour = f[3], min = f[4], sec = f[5];
    // Day 31 is accepted for each month, so 31 April becomes 1 May. Hour 24 is allowed only as
    // 24:00:00, meaning midnight of the next day, and second 60 runs into the next minute. usec is
    // not checked here because time_set normalises it.
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 || min < 0 ||
        min > 59 || sec < 0 || sec > 60 || (hour == 24 && (min != 0 || sec != 0))) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "argument out of range");
    }
    __int128 y = year;
    // Days from 1970-01-01 to 1 January of the year, then to the given day. For 2024-03-01: 365 *
    // 54 = 19710, plus 490 - 477 = 13 leap days, is 19723; adding 59 for January and February, 1
    // for this leap year and 0 for the day gives 19783, or 1709251200 seconds.
    __int128 days = 365 * (y - 1970) + leaps_through(y - 1) - leaps_through(1969);
    days += DAYS_BEFORE_MONTH[mon - 1] + ((mon > 2 && leap_year(y)) ? 1 : 0) + (day - 1);
    __int128 seconds = days * 86400 + hour * 3600 + min * 60 + sec;

    int64_t result;
    if (zone == TIME_ZONE_UTC) {
        // The comparison happens in 128 bits, before the narrowing cast, so an extreme year is
        // reported instead of wrapping.
        if (seconds < INT64_MIN || seconds > INT64_MAX) {
            raise_out_of_range(mrb, (double)seconds);
        }
        result = (int64_t)seconds;
    } else {
        // tm_year is an int counted from 1900, so the year must be checked before the cast below.
        // In this branch the closed-form seconds serve just the error message; mktime computes the
        // result.
        if (y - 1900 < INT32_MIN || y - 1900 > INT32_MAX) {
            raise_out_of_range(mrb, (double)seconds);
        }
        struct tm tm;
        memset(&tm, 0, sizeof tm);
        tm.tm_year = (int)(year - 1900);
        tm.tm_mon = (int)(mon - 1);
        tm.tm_mday = (int)day;
        tm.tm_hour = (int)hour;
        tm.tm_min = (int)min;
        tm.tm_sec = (int)sec;
        // A negative value asks mktime to work out from the zone rules whether daylight saving
        // applies at that local time.
        tm.tm_isdst = -1;
        result = (int64_t)mktime(&tm);
    }
    // mktime reports failure as -1. That is also the count for one second before the epoch, and
    // the test follows both branches, so that instant is refused in either zone.
    if (result == -1) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "Not a valid time.");
    }
    time_set(mrb, out, result, f[6], zone);
}

static void time_now(mrb_state *mrb, struct fwh_time *out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Dividing nanoseconds by 1000 drops the remainder, so usec is already within 0..999999.
    time_set(mrb, out, (int64_t)ts.tv_sec, (int64_t)(ts.tv_nsec / 1000), TIME_ZONE_LOCAL);
}

// Replaces the receiver's data (if any) with a copy of `src`.
static void time_replace(mrb_state *mrb, mrb_value self, const struct fwh_time *src)
{
    // The pointer is cleared before the free and the malloc. If the malloc raises, the object then
    // holds no stale pointer that the collector would free again, and later calls report an
    // uninitialized time. src must not point into the old payload, which is gone by the time it is
    // copied.
    void *old = DATA_PTR(self);
    DATA_PTR(self) = nullptr;
    DATA_TYPE(self) = &time_type;
    mrb_free(mrb, old);
    struct fwh_time *t = (struct fwh_time *)mrb_malloc(mrb, sizeof *t);
    *t = *src;
    DATA_PTR(self) = t;
}

// Time.at(seconds, usec = 0)
static mrb_value time_s_at(mrb_state *mrb, mrb_value self)
{
    mrb_value seconds, usec_arg = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &seconds, &usec_arg);
    int64_t sec, usec;
    time_arg_seconds(mrb, seconds, &sec, &usec);
    int64_t extra = time_arg_usec(mrb, usec_arg);
    // Whole seconds first, so adding the two microsecond parts cannot overflow.
    int64_t carry = extra / USEC_PER_SEC;
    int64_t sum;
    if (__builtin_add_overflow(sec, carry, &sum)) {
        raise_out_of_range(mrb, (double)sec + (double)carry);
    }
    sec = sum;
    // Both parts are at most one second in size, so the sum stays within two seconds either way
    // and time_set finishes the carry. An extra of -1500000 has already moved -1 into sec and adds
    // -500000 here.
    usec += extra % USEC_PER_SEC;
    struct fwh_time t;
    time_set(mrb, &t, sec, usec, TIME_ZONE_LOCAL);
    // The class comes from the receiver, so calling this on a subclass of Time yields an instance
    // of that subclass.
    return time_wrap(mrb, mrb_class_ptr(self), &t);
}

// Shared body of the UTC and local constructors. The year is required; entries of f beyond argc
// stay unset, and time_from_civil substitutes its defaults for them.
static mrb_value time_civil_new(mrb_state *mrb, mrb_value self, int32_t zone)
{
    mrb_int f[7];
    mrb_int argc = mrb_get_args(mrb, "i|iiiiii", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    struct fwh_time t;
    time_from_civil(mrb, argc, f, zone, &t);
    return time_wrap(mrb, mrb_class_ptr(self), &t);
}

// Time.gm / Time.utc(year, month = 1, day = 1, hour = 0, min = 0, sec = 0, usec = 0)
static mrb_value time_s_gm(mrb_state *mrb, mrb_value self)
{
    return time_civil_new(mrb, self, TIME_ZONE_UTC);
}

// Time.local / Time.mktime(...)
static mrb_value time_s_local(mrb_state *mrb, mrb_value self)
{
    return time_civil_new(mrb, self, TIME_ZONE_LOCAL);
}

// Time.now
static mrb_value time_s_now(mrb_state *mrb, mrb_value self)
{
    struct fwh_time t;
    time_now(mrb, &t);
    return time_wrap(mrb, mrb_class_ptr(self), &t);
}

// Time#initialize(year = none, month = 1, ...)
static mrb_value time_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_int f[7];
    mrb_int argc = mrb_get_args(mrb, "|iiiiiii", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    struct fwh_time t;
    // No arguments means the current time. With arguments the fields are read as local time, the
    // same as Time.local. The value is complete in t before self is touched, so bad arguments
    // leave the object as it was.
    if (argc == 0) {
        time_now(mrb, &t);
    } else {
        time_from_civil(mrb, argc, f, TIME_ZONE_LOCAL, &t);
    }
    time_replace(mrb, self, &t);
    return self;
}

// Time#initialize_copy(other)
static mrb_value time_initialize_copy(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    if (mrb_obj_equal(mrb, self, other)) {
        return self;
    }
    // Requires the exact class of the receiver, so a Time and an instance of its subclass cannot
    // be copied into each other.
    if (!mrb_obj_is_instance_of(mrb, other, mrb_obj_class(mrb, self))) {
        mrb_raise(mrb, E_TYPE_ERROR, "wrong argument class");
    }
    // Taken by value, and time_get raises for an uninitialised source before the receiver's old
    // data is released.
    struct fwh_time src = *time_get(mrb, other);
    time_replace(mrb, self, &src);
    return self;
}

// The Time data of `v`, or nullptr when `v` is no initialised Time.
static struct fwh_time *time_check(mrb_state *mrb, mrb_value v)
{
    return (struct fwh_time *)mrb_data_check_get_ptr(mrb, v, &time_type);
}

// Time#==(other)
static mrb_value time_eq(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    struct fwh_time *t = time_get(mrb, self);
    struct fwh_time *o = time_check(mrb, other);
    // The zone is ignored: the same instant in UTC and in local time is equal. A value that is not
    // an initialised Time compares as false instead of raising.
    return mrb_bool_value(o && t->sec == o->sec && t->usec == o->usec);
}

// Time#<=>(other)
static mrb_value time_cmp(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    struct fwh_time *t = time_get(mrb, self);
    struct fwh_time *o = time_check(mrb, other);
    if (!o) {
        // nil tells Comparable that the two cannot be ordered.
        return mrb_nil_value();
    }
    // Seconds decide first and microseconds break ties. This is correct for times before the epoch
    // too, because usec is never negative in a stored Time.
    if (t->sec != o->sec) {
        return mrb_fixnum_value(t->sec < o->sec ? -1 : 1);
    }
    if (t->usec != o->usec) {
        return mrb_fixnum_value(t->usec < o->usec ? -1 : 1);
    }
    return mrb_fixnum_value(0);
}

// Common to + and -. The number is split into seconds and microseconds, the seconds are combined
// with an overflow check, and time_set settles the microseconds: 10.25 minus 0.5 gives sec 10 and
// usec -250000, stored as 9 and 750000. The result keeps the receiver's zone and class, and the
// receiver is unchanged.
static mrb_value time_shifted(mrb_state *mrb, mrb_value self, const struct fwh_time *t,
                              mrb_value by, bool later)
{
    int64_t sec, usec;
    time_arg_seconds(mrb, by, &sec, &usec);
    int64_t result;
    bool overflow = later ? __builtin_add_overflow(t->sec, sec, &result)
                          : __builtin_sub_overflow(t->sec, sec, &result);
    if (overflow) {
        raise_out_of_range(mrb, later ? (double)t->sec + (double)sec : (double)t->sec - (double)sec);
    }
    struct fwh_time out;
    time_set(mrb, &out, result, later ? t->usec + usec : t->usec - usec, t->zone);
    return time_wrap(mrb, mrb_obj_class(mrb, self), &out);
}

// Time#+(seconds)
static mrb_value time_plus(mrb_state *mrb, mrb_value self)
{
    mrb_value by;
    mrb_get_args(mrb, "o", &by);
    struct fwh_time *t = time_get(mrb, self);
    return time_shifted(mrb, self, t, by, true);
}

// Time#-(other): seconds between two Times, or a Time earlier by a number.
static mrb_value time_minus(mrb_state *mrb, mrb_value self)
{
    mrb_value other;
    mrb_get_args(mrb, "o", &other);
    struct fwh_time *t = time_get(mrb, self);
    struct fwh_time *o = time_check(mrb, other);
    // time_check also gives null for a Time that was allocated but not initialised. Going through
    // time_get makes that raise "uninitialized time" instead of being treated as a number that
    // cannot be converted.
    if (!o && mrb_data_p(other) && mrb_obj_is_kind_of(mrb, other, mrb_class_get(mrb, "Time"))) {
        o = time_get(mrb, other);
    }
    if (!o) {
        return time_shifted(mrb, self, t, other, false);
    }
    int64_t dsec;
    // The difference of two 64-bit counts can overflow. In that case the subtraction is done in
    // doubles, which loses precision but keeps the right size.
    double whole = __builtin_sub_overflow(t->sec, o->sec, &dsec)
                       ? (double)t->sec - (double)o->sec
                       : (double)dsec;
    return mrb_float_value(mrb, (double)(t->usec - o->usec) / 1e6 + whole);
}

// Time#to_s, #inspect. The year is printed here rather than by strftime's
// %Y, which overflows an int for the last representable years.
static mrb_value time_to_s(mrb_state *mrb, mrb_value self)
{
    struct fwh_time *t = time_get(mrb, self);
    char rest[48];
    const char *format = t->zone == TIME_ZONE_UTC ? "-%m-%d %H:%M:%S UTC" : "-%m-%d %H:%M:%S %z";
    size_t rest_len = strftime(rest, sizeof rest, format, &t->civil);
    // strftime returns 0 and leaves the buffer contents unspecified when the text does not fit, so
    // the terminator is placed by the returned length.
    rest[rest_len] = '\0';
    char buf[64];
    int len = snprintf(buf, sizeof buf, "%lld%s", (long long)t->civil.tm_year + 1900, rest);
    if (len < 0) {
        len = 0;
    }
    // snprintf returns the length the full text would have had, so the length is capped to what
    // buf really holds.
    return mrb_str_new(mrb, buf, len < (int)sizeof buf ? len : (int)sizeof buf - 1);
}

// Time#asctime, #ctime
static mrb_value time_asctime(mrb_state *mrb, mrb_value self)
{
    struct fwh_time *t = time_get(mrb, self);
    const struct tm *c = &t->civil;
    char buf[64];
    // The day is padded with a space and the year to four digits with zeros, so year 33 prints as
    // 0033. The year is widened before 1900 is added, to avoid int overflow.
    int len = snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %.4lld", WEEKDAY_NAMES[c->tm_wday % 7],
                       MONTH_NAMES[c->tm_mon % 12], c->tm_mday, c->tm_hour, c->tm_min, c->tm_sec,
                       (long long)c->tm_year + 1900);
    if (len < 0) {
        len = 0;
    }
    return mrb_str_new(mrb, buf, len < (int)sizeof buf ? len : (int)sizeof buf - 1);
}

static mrb_value time_year(mrb_state *mrb, mrb_value self)
{
    return mrb_int_value(mrb, (mrb_int)time_get(mrb, self)->civil.tm_year + 1900);
}

// tm_mon counts from 0, while Ruby months run from 1 to 12.
static mrb_value time_mon(mrb_state *mrb, mrb_value self)
{
    return mrb_fixnum_value(time_get(mrb, self)->civil.tm_mon + 1);
}

static mrb_value time_day(mrb_state *mrb, mrb_value self)
{
    return mrb_fixnum_value(time_get(mrb, self)->civil.tm_mday);
}

static mrb_value time_hour(mrb_state *mrb, mrb_value self)
{
    return mrb_fixnum_value(time_get(mrb, self)->civil.tm_hour);
}

static mrb_value time_min(mrb_state *mrb, mrb_value self)
{
    return mrb_fixnum_value(time_get(mrb, self)->civil.tm_min);
}

static mrb_value time_sec(mrb_state *mrb, mrb_value self)
{
    return mrb_fixnum_value(time_get(mrb, self)->civil.tm_sec);
}

static mrb_value time_usec(mrb_state *mrb, mrb_value self)
{
    return mrb_int_value(mrb, time_get(mrb, self)->usec);
}

static mrb_value time_wday(mrb_state *mrb, mrb_value self)
{
    return mrb_fixnum_value(time_get(mrb, self)->civil.tm_wday);
}

// tm_yday counts from 0, so 1 January is returned as 1. The weekday above needs no such shift,
// since Ruby also numbers Sunday as 0.
static mrb_value time_yday(mrb_state *mrb, mrb_value self)
{
    return mrb_fixnum_value(time_get(mrb, self)->civil.tm_yday + 1);
}

// tm_isdst is negative when the library cannot tell; that is reported as false, as is UTC.
static mrb_value time_dst_p(mrb_state *mrb, mrb_value self)
{
    return mrb_bool_value(time_get(mrb, self)->civil.tm_isdst > 0);
}

// Local times give the fixed word LOCAL, not the zone's abbreviation; the numeric offset is
// available through to_s.
static mrb_value time_zone(mrb_state *mrb, mrb_value self)
{
    struct fwh_time *t = time_get(mrb, self);
    if (t->zone == TIME_ZONE_UTC) {
        return mrb_str_new_lit(mrb, "UTC");
    }
    if (t->zone == TIME_ZONE_LOCAL) {
        return mrb_str_new_lit(mrb, "LOCAL");
    }
    return mrb_nil_value();
}

// Dropping usec rounds down, not toward zero: a Time made from -1.25 gives -2. to_f adds the
// 750000 microseconds back and returns -1.25.
static mrb_value time_to_i(mrb_state *mrb, mrb_value self)
{
    return mrb_int_value(mrb, time_get(mrb, self)->sec);
}

static mrb_value time_to_f(mrb_state *mrb, mrb_value self)
{
    struct fwh_time *t = time_get(mrb, self);
    return mrb_float_value(mrb, (double)t->sec + (double)t->usec / 1e6);
}

// Works on a copy, so the receiver keeps its zone. The instant is unchanged; time_set recomputes
// just the civil fields.
static mrb_value time_in_zone(mrb_state *mrb, mrb_value self, int32_t zone)
{
    struct fwh_time out = *time_get(mrb, self);
    time_set(mrb, &out, out.sec, out.usec, zone);
    return time_wrap(mrb, mrb_obj_class(mrb, self), &out);
}

// Time#getgm, #getutc
static mrb_value time_getutc(mrb_state *mrb, mrb_value self)
{
    return time_in_zone(mrb, self, TIME_ZONE_UTC);
}

// Time#getlocal
static mrb_value time_getlocal(mrb_state *mrb, mrb_value self)
{
    return time_in_zone(mrb, self, TIME_ZONE_LOCAL);
}

// Time#gmtime, #utc
static mrb_value time_utc(mrb_state *mrb, mrb_value self)
{
    struct fwh_time *t = time_get(mrb, self);
    // Changes the receiver itself, so other references to the same object see the new zone as
    // well. getutc is the variant that returns a new object.
    time_set(mrb, t, t->sec, t->usec, TIME_ZONE_UTC);
    return self;
}

// Time#localtime
static mrb_value time_localtime(mrb_state *mrb, mrb_value self)
{
    struct fwh_time *t = time_get(mrb, self);
    time_set(mrb, t, t->sec, t->usec, TIME_ZONE_LOCAL);
    return self;
}

static mrb_value time_utc_p(mrb_state *mrb, mrb_value self)
{
    return mrb_bool_value(time_get(mrb, self)->zone == TIME_ZONE_UTC);
}

// Runs the precompiled Ruby bytecode for this class. Returns false if it raised, leaving the
// exception in mrb->exc for the caller to handle.
bool ruby_time_image_load(mrb_state *mrb)
{
    mrb_load_irep(mrb, fwh_time_image);
    return mrb->exc == nullptr;
}

void mrb_fenwhistle_time_gem_init(mrb_state *mrb)
{
    struct RClass *tc = mrb_define_class(mrb, "Time", mrb->object_class);
    // Must be set before an instance is created: it makes allocate produce data objects, which
    // DATA_PTR and DATA_TYPE in time_initialize depend on.
    MRB_SET_INSTANCE_TT(tc, MRB_TT_DATA);
    // Comparable builds the ordering operators such as < and >= on the <=> defined below. The
    // module must already exist in this VM, as mrb_module_get raises otherwise.
    mrb_include_module(mrb, tc, mrb_module_get(mrb, "Comparable"));

    mrb_define_class_method(mrb, tc, "at", time_s_at, MRB_ARGS_ARG(1, 1));
    mrb_define_class_method(mrb, tc, "gm", time_s_gm, MRB_ARGS_ARG(1, 6));
    mrb_define_class_method(mrb, tc, "utc", time_s_gm, MRB_ARGS_ARG(1, 6));
    mrb_define_class_method(mrb, tc, "local", time_s_local, MRB_ARGS_ARG(1, 6));
    mrb_define_class_method(mrb, tc, "mktime", time_s_local, MRB_ARGS_ARG(1, 6));
    mrb_define_class_method(mrb, tc, "now", time_s_now, MRB_ARGS_NONE());

    mrb_define_method(mrb, tc, "initialize", time_initialize, MRB_ARGS_OPT(7));
    // Called by dup and clone on a new object. Without it the copy would have no payload of its
    // own.
    mrb_define_method(mrb, tc, "initialize_copy", time_initialize_copy, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, tc, "==", time_eq, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, tc, "<=>", time_cmp, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, tc, "+", time_plus, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, tc, "-", time_minus, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, tc, "to_s", time_to_s, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "inspect", time_to_s, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "asctime", time_asctime, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "ctime", time_asctime, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "year", time_year, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "mon", time_mon, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "month", time_mon, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "day", time_day, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "mday", time_day, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "hour", time_hour, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "min", time_min, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "sec", time_sec, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "usec", time_usec, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "wday", time_wday, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "yday", time_yday, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "dst?", time_dst_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "zone", time_zone, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "to_i", time_to_i, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "to_f", time_to_f, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "getgm", time_getutc, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "getutc", time_getutc, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "getlocal", time_getlocal, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "gmtime", time_utc, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "utc", time_utc, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "localtime", time_localtime, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "gmt?", time_utc_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, tc, "utc?", time_utc_p, MRB_ARGS_NONE());
}
