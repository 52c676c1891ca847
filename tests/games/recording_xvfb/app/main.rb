# Run with --record: writes the current tick to tick.txt every tick and
# ready.txt at tick 30; the ticks in which key a went down and up to
# down.txt and up.txt (and its scancode key to scan_down.txt). Once
# stop_now.txt appears it stops the recording into r.txt, writes that tick
# to stopped.txt and quits. Started plain, it writes the mouse's place to
# mouse_now.txt and starts recording (seed 7) once record_now.txt appears;
# while recording or replaying, ticks 0 to 40 add "tick x,y" lines of the
# mouse to mouse_rec.txt or mouse_rep.txt. Space presses the game sees are
# counted into space_rec.txt or space_rep.txt and the text it gets goes to
# text_rec.txt or text_rep.txt (inspect lines); console_open.txt is
# written once the console shows; a recording stopped from the console
# writes console_stopped.txt and quits the game, and so does a replay's end
# once quit_after_replay.txt exists.
def boot args
  $recording.on_replay_completed_successfully do |_|
    $fwx.request_quit if $fwx.read_file('quit_after_replay.txt')
  end
end

def tick args
  tally_keys args
  t = Kernel.tick_count
  keys = args.inputs.keyboard
  mouse = args.inputs.mouse
  rec = $recording
  $fwx.write_file('tick.txt', "#{t}\n")
  $fwx.write_file('ready.txt', "#{t}\n") if t == 30
  $fwx.write_file('down.txt', "#{t}\n") if keys.key_down.a
  $fwx.write_file('scan_down.txt', "#{t}\n") if keys.key_down.a_scancode
  $fwx.write_file('up.txt', "#{t}\n") if keys.key_up.a
  if rec.is_recording? || rec.is_replaying?
    log = rec.is_recording? ? 'mouse_rec.txt' : 'mouse_rep.txt'
    $fwx.append_file(log, "#{t} #{mouse.x},#{mouse.y}\n") if t <= 40
  else
    $fwx.write_file('mouse_now.txt', "#{mouse.x},#{mouse.y}\n")
    if !$record_asked && $fwx.read_file('record_now.txt')
      $record_asked = true
      rec.start 7
      return
    end
  end
  return if $stopped || t < 30 || !$fwx.read_file('stop_now.txt')

  $stopped = true
  $recording.stop 'r.txt'
  $fwx.write_file('stopped.txt', "#{t}\n")
  $fwx.request_quit
end

def tally_keys args
  rec = $recording
  $was_recording ||= rec.is_recording?
  if $was_recording && !rec.is_recording? && !$stopped && !$quit_asked
    $quit_asked = true
    $fwx.write_file('console_stopped.txt', 'stopped')
    $fwx.request_quit
  end
  if !$console_seen && $fwx.console.visible?
    $console_seen = true
    $fwx.write_file('console_open.txt', 'open')
  end
  return unless rec.is_recording? || rec.is_replaying?

  suffix = rec.is_recording? ? 'rec' : 'rep'
  if args.inputs.keyboard.key_down.space
    $spaces = ($spaces || 0) + 1
    $fwx.write_file("space_#{suffix}.txt", "#{$spaces}\n")
  end
  args.inputs.text.each { |t| $fwx.append_file("text_#{suffix}.txt", "#{t.inspect}\n") }
end
