/* mruby's own test driver (t_print, _str_match?, Mrbtest::FLOAT_TOLERANCE
 * and the vformat helper) for the suite run in tests/whistle/test_mruby_suite.cpp,
 * compiled from our mruby source without its main: the harness loads
 * assert.rb and the test files from source itself. The two names below
 * are what that main alone uses, never called here. */
#define main fwh_mrbtest_driver_main
#include "driver.c"
#undef main

const uint8_t mrbtest_assert_irep[] = {0};

void mrbgemtest_init(mrb_state *mrb)
{
    (void)mrb;
}
