# Shows what quick taps of "a" look like to a game. Each tick in which "a"
# is down, held or up, or its platform key events arrived, is a line of
# taps.txt: "<tick>" then "down", "held", "up" and "raw=" with the events
# of that tick ("press", "release"). counts.txt holds the number of ticks
# with key_down.a and with key_up.a; tick.txt the current tick; ready.txt
# appears at tick 30.
def tick args
  tick = args.state.tick_count
  keys = args.inputs.keyboard
  $counts ||= [0, 0]
  facts = []
  if keys.key_down.a
    facts << 'down'
    $counts[0] += 1
  end
  facts << 'held' if keys.key_held.a
  if keys.key_up.a
    facts << 'up'
    $counts[1] += 1
  end
  raw = args.events[:raw].select { |e| [:key_down, :key_up].include?(e[:type]) && e[:keysym][:sym] == 97 }
  facts << "raw=#{raw.map { |e| e[:type] == :key_down ? 'press' : 'release' }.join(',')}" unless raw.empty?
  $fwx.append_file('taps.txt', "#{tick} #{facts.join(' ')}\n") unless facts.empty?
  $fwx.write_file('counts.txt', "#{$counts[0]} #{$counts[1]}\n")
  $fwx.write_file('tick.txt', "#{tick}\n")
  $fwx.write_file('ready.txt', "#{tick}\n") if tick == 30
end
