# Shows what quick taps of "a" look like to a game. Each tick in which "a"
# is down, held or up, or its platform key events arrived, is a line of
# taps.txt: "<tick>" then "down", "held", "up" and "raw=" with the events
# of that tick ("press", "release"). counts.txt holds the number of ticks
# with key_down.a and with key_up.a; tick.txt the current tick; ready.txt
# appears at tick 30.
#
# Ctrl+S the same way: each tick in which Ctrl is down or held, or "s" or
# Ctrl key events arrived, is a line of chords.txt: "<tick>" then "ctrl_s"
# when keyboard.ctrl_s answered true, "control" when Ctrl was down or held,
# and "raw=" with the events ("s_press", "s_release", "ctrl_press",
# "ctrl_release"). chord_count.txt holds the number of ticks with ctrl_s,
# shift_chord_count.txt those with ctrl_shift_s (which is not Ctrl+S alone).
CHORD_KEYS = { 115 => 's', 1073742048 => 'ctrl', 1073742052 => 'ctrl' }

def chords args, tick
  keys = args.inputs.keyboard
  $chord_count ||= 0
  facts = []
  if keys.ctrl_s
    facts << 'ctrl_s'
    $chord_count += 1
  end
  $shift_chord_count ||= 0
  if keys.ctrl_shift_s
    facts << 'ctrl_shift_s'
    $shift_chord_count += 1
  end
  facts << 'control' if keys.key_down.control || keys.key_held.control
  raw = args.events[:raw].select { |e| [:key_down, :key_up].include?(e[:type]) && CHORD_KEYS[e[:keysym][:sym]] }
  unless raw.empty?
    words = raw.map { |e| "#{CHORD_KEYS[e[:keysym][:sym]]}_#{e[:type] == :key_down ? 'press' : 'release'}" }
    facts << "raw=#{words.join(',')}"
  end
  $fwx.append_file('chords.txt', "#{tick} #{facts.join(' ')}\n") unless facts.empty?
  $fwx.write_file('chord_count.txt', "#{$chord_count}\n")
  $fwx.write_file('shift_chord_count.txt', "#{$shift_chord_count}\n")
end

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
  chords args, tick
  $fwx.write_file('tick.txt', "#{tick}\n")
  $fwx.write_file('ready.txt', "#{tick}\n") if tick == 30
end
