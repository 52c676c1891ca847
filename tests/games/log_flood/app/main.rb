# Logs 64 KiB each tick and marks its 180th and 480th ticks (by the first,
# far more has been logged than a pipe or the log's buffer holds; between
# them some 19 MiB more), so a test can tell that a standard output nobody
# reads holds neither memory nor the quit. Its shutdown writes
# shutdown.txt, then runs shutdown.rb.
LINE = 'x' * 1023

def tick args
  64.times { $fwx.log_info(LINE) }
  $fwx.write_file('early.txt', 'early') if Kernel.tick_count == 180
  $fwx.write_file('flooded.txt', 'flooded') if Kernel.tick_count == 480
end

def shutdown args
  $fwx.write_file('shutdown.txt', 'shut down')
  code = $fwx.read_file('shutdown.rb')
  eval(code) if code
end
