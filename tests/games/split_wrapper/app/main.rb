# String#split is the engine's while this file loads as in every tick
# (it keeps the empty field between two spaces): one line gives one answer
# at the first load, on a reload and in a tick. String.split hands a long
# separator to the interpreter's split at both times.
$at_load = "a  b".split
$long_at_load = String.split("a--b", "--")

def tick args
  puts "at load: #{$at_load.inspect}"
  puts "long separator at load: #{$long_at_load.inspect}"
  puts "in tick: #{"a  b".split.inspect}"
  puts "long separator in tick: #{"a--b".split("--").inspect}"
  $fwx.request_quit
end
