# The engine's mruby: word boxing with full-precision doubles, 64-bit
# integers, byte strings, presym and the method cache (both mruby defaults),
# and the gems the engine's Ruby relies on. mruby's own Random and Time are
# left out: the engine brings its own.
MRuby::Build.new do |conf|
  conf.toolchain :gcc

  conf.cc.defines += %w(MRB_WORD_BOXING MRB_INT64 MRB_WORDBOX_NO_FLOAT_TRUNCATE)
  # -O3 is mruby's own default, which an -O2 here would undo. The library is
  # linked into the executable, so its calls to its own functions may be
  # bound and inlined (mrb_stack_extend and mrb_ci_bidx on every method
  # call among them) instead of going through the symbol table.
  conf.cc.flags += %w(-O3 -g -fPIC -fno-semantic-interposition)

  %w(
    mruby-metaprog mruby-io mruby-pack mruby-sprintf mruby-print mruby-math
    mruby-struct mruby-compar-ext mruby-enum-ext mruby-string-ext
    mruby-numeric-ext mruby-array-ext mruby-hash-ext mruby-range-ext
    mruby-proc-ext mruby-symbol-ext mruby-object-ext mruby-objectspace
    mruby-fiber mruby-enumerator mruby-enum-lazy mruby-toplevel-ext
    mruby-kernel-ext mruby-class-ext mruby-eval mruby-enum-chain mruby-exit
    mruby-method mruby-sleep mruby-error mruby-compiler
    mruby-bin-mrbc mruby-bin-config
  ).each { |name| conf.gem core: name }
end
