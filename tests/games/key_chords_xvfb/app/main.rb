# The Ctrl chord of every key whose name has more than one word
# (ctrl_page_up ...). keys.txt lists those keys at tick 0; each tick in
# which any of their chords answers true is a line of chords.txt, "<tick>"
# then the chords; now.txt holds the latest tick's line, chords or none;
# ready.txt appears at tick 30.
KEYS = FWX::KeyboardKeys::KEYS.select { |k| k.to_s.include?('_') }
CHORDS = KEYS.map { |k| :"ctrl_#{k}" }

def tick args
  tick = args.state.tick_count
  keyboard = args.inputs.keyboard
  $fwx.write_file('keys.txt', KEYS.join("\n") + "\n") if tick == 0
  on = CHORDS.select { |c| keyboard.send(c) }
  line = "#{tick} #{on.join(' ')}\n"
  $fwx.append_file('chords.txt', line) unless on.empty?
  $fwx.write_file('now.txt', line)
  $fwx.write_file('ready.txt', "#{tick}\n") if tick == 30
end
