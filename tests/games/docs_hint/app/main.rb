# Raises in its third tick with a docs hint in the message, from a method
# below tick, so the printed report carries a back trace after the hint;
# at shutdown writes what the console's prompt holds.
def fail_with_hint
  raise "The hint follows.\n** docs: $fwx.docs_tick_count  "
end

def tick args
  fail_with_hint if Kernel.tick_count == 2
end

def shutdown args
  $fwx.write_file('console_command.txt', $fwx.console.current_input_str)
end
