# Writes every raw event it sees to events.txt, one line each with the tick
# it arrived in, and the current tick to tick.txt; ready.txt appears at tick
# 30, when the window is up. Runs until the platform asks it to quit.
def tick args
  tick = args.state.tick_count
  args.events[:raw].each do |event|
    $fwx.append_file('events.txt', "#{tick} #{event.inspect}\n")
  end
  $fwx.write_file('tick.txt', "#{tick}\n")
  $fwx.write_file('ready.txt', "#{tick}\n") if tick == 30
end

# At quit: the raw events of a tick the runtime refused (a catch-up tick
# within 16 ms of the last) are still waiting; write them as that tick's.
def shutdown args
  tick = args.state.tick_count
  args.events[:raw].each do |event|
    $fwx.append_file('events.txt', "#{tick} #{event.inspect}\n")
  end
end
