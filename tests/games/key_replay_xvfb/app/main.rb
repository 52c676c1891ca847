# Run with --record or --replay: every tick of the recording or the replay
# adds one line to keys_rec.txt or keys_rep.txt, the tick and the sets of
# keys down, up and held and the text the game got ("12 down=[:a] up=[]
# held=[] text=[\"a\"]"). tick.txt holds the current tick, ready.txt is
# written at tick 30. console.txt gets a line "open 40" or "closed 52" for
# each tick that shows the console opened or closed since the last.
# Once stop_now.txt appears the game stops its recording into r.txt,
# writes that tick to stopped.txt and quits; a recording stopped from the
# console writes console_stopped.txt and quits; a replay quits at its end.
def boot args
  $recording.on_replay_completed_successfully { |_| $fwx.request_quit }
end

def tick args
  t = Kernel.tick_count
  rec = $recording
  $fwx.write_file('tick.txt', "#{t}\n")
  $fwx.write_file('ready.txt', "#{t}\n") if t == 30
  note_console t
  if rec.is_recording? || rec.is_replaying?
    kb = args.inputs.keyboard
    sets = [kb.key_down, kb.key_up, kb.key_held].map { |s| s.truthy_keys.sort }
    line = "#{t} down=#{sets[0]} up=#{sets[1]} held=#{sets[2]} text=#{args.inputs.text}\n"
    $fwx.append_file(rec.is_recording? ? 'keys_rec.txt' : 'keys_rep.txt', line)
    $was_recording ||= rec.is_recording?
  elsif $was_recording && !$stopped && !$quit_asked
    $quit_asked = true
    $fwx.write_file('console_stopped.txt', "#{t}\n")
    $fwx.request_quit
  end
  return if $stopped || t < 30 || !rec.is_recording? || !$fwx.read_file('stop_now.txt')

  $stopped = true
  rec.stop 'r.txt'
  $fwx.write_file('stopped.txt', "#{t}\n")
  $fwx.request_quit
end

def note_console t
  visible = $fwx.console.visible? ? true : false
  return if visible == ($console_visible || false)

  $console_visible = visible
  $fwx.append_file('console.txt', "#{visible ? 'open' : 'closed'} #{t}\n")
end
