# While this file loads, String#split is still the interpreter's (runs of
# spaces are one separator); from the first ready tick on it is the
# engine's, which keeps the empty field between two spaces. String.split
# hands a long separator to the interpreter's split at both times.
$at_load = "a  b".split
$long_at_load = String.split("a--b", "--")

def tick args
  puts "at load: #{$at_load.inspect}"
  puts "long separator at load: #{$long_at_load.inspect}"
  puts "in tick: #{"a  b".split.inspect}"
  puts "long separator in tick: #{"a--b".split("--").inspect}"
  $fwx.request_quit
end
