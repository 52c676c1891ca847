# Run with --record: types each of TEXTS into the engine's text input in a
# tick of its own (as the keyboard would), plugs in a controller whose name
# holds a comma and brackets, then stops the recording into r.txt and quits.
# Run with --replay r.txt: writes each text the game receives, and the
# controller's name, a line each to replayed.txt, and quits once the replay
# completed.
TEXTS = ['a,b', '[x]', 'say "hi"', 'back\\slash', 'café', '日本', "tab\tin", '#{x}', ' , ] [ "'].freeze

def boot args
  $recording.on_replay_completed_successfully { |_| $fwx.request_quit }
end

def tick args
  t = Kernel.tick_count
  rec = $recording
  if rec.is_replaying?
    args.inputs.text.each { |text| $fwx.append_file('replayed.txt', "#{text}\n") }
    pad = args.inputs.controller_one
    if pad.connected && !$named
      $named = true
      $fwx.append_file('replayed.txt', "controller #{pad.name}\n")
    end
  elsif rec.is_recording?
    i = t - 5
    $fwx.textinput(TEXTS[i]) if i >= 0 && i < TEXTS.length
    $fwx.controller_one_connected('Pad, X [wired]') if i == TEXTS.length + 1
    if i == TEXTS.length + 4
      $recording.stop 'r.txt'
      $fwx.request_quit
    end
  end
  $fwx.request_quit if Kernel.global_tick_count > 900
end
