# Prints what the command-line tests look for, and quits after 20 ticks.
def tick args
  if Kernel.tick_count == 0
    puts "cli #{$fwx.cli_arguments.inspect}"
    puts "first tick, evaled #{$evaled.inspect}"
  end
  puts 'game ticked' if Kernel.tick_count == 1
  $fwx.request_quit if Kernel.tick_count >= 20
end
