# Logs 64 KiB each tick, far more than a pipe holds, then at its 60th tick
# writes flooded.txt and asks for a fatal quit with a reason longer than
# any room a full pipe has left: a test can tell that a standard error
# nobody reads does not hold that quit.
LINE = 'x' * 1023

def tick args
  64.times { $fwx.log_info(LINE) }
  return unless Kernel.tick_count == 60

  $fwx.write_file('flooded.txt', 'flooded')
  $fwx.request_quit_fatal("the game gave up: #{'y' * 8192}")
end
