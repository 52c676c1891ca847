# Ends itself with the line in exit.rb (when there is one) at its tenth
# tick, or keeps ticking until something else ends it; its shutdown writes
# shutdown.txt, so a test can tell that the normal shutdown ran.
def tick args
  $fwx.write_file('ticking.txt', "ticking\n") if Kernel.tick_count == 2
  return unless Kernel.tick_count == 10

  code = $fwx.read_file('exit.rb')
  eval(code) if code
  $fwx.write_file('after_exit.txt', "the tick went on\n")
end

def shutdown args
  $fwx.write_file('shutdown.txt', "shutdown after tick #{Kernel.tick_count}\n")
  puts 'exit_game shut down'
  eval($shutdown_code) if $shutdown_code
end
