# Run with --record: writes the current tick to tick.txt every tick and
# ready.txt at tick 30; the ticks in which key a went down and up to
# down.txt and up.txt. Once stop_now.txt appears it stops the recording
# into r.txt, writes that tick to stopped.txt and quits.
def tick args
  t = Kernel.tick_count
  keys = args.inputs.keyboard
  $fwx.write_file('tick.txt', "#{t}\n")
  $fwx.write_file('ready.txt', "#{t}\n") if t == 30
  $fwx.write_file('down.txt', "#{t}\n") if keys.key_down.a
  $fwx.write_file('up.txt', "#{t}\n") if keys.key_up.a
  return if $stopped || t < 30 || !$fwx.read_file('stop_now.txt')

  $stopped = true
  $recording.stop 'r.txt'
  $fwx.write_file('stopped.txt', "#{t}\n")
  $fwx.request_quit
end
