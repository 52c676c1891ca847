# While a recording or a replay runs, one line per tick goes to recorded.txt
# or replayed.txt: the tick, a random number and what args.inputs showed.
# A finished replay quits the game; a recording quits at its tick 40, and
# anything else after 600 global ticks.
def boot args
  $recording.on_replay_completed_successfully { |_| $fwx.request_quit }
end

def tick args
  rec = $recording
  if rec.is_recording? || rec.is_replaying?
    i = args.inputs
    down = i.keyboard.key_down
    m = i.mouse
    f = [Kernel.tick_count, rand(1_000_000)]
    f << 'down_a' if down.a
    f << 'held_a' if i.keyboard.key_held.a
    f << 'up_a' if i.keyboard.key_up.a
    f << 'down_w' if down.w
    f << 'down_w_scancode' if down.w_scancode
    f << 'bang' if down.exclamation_point
    f << "text=#{i.text.join}" unless i.text.empty?
    f << "click=#{m.click.x.to_i},#{m.click.y.to_i}" if m.click
    f << 'button_left' if m.button_left
    f << 'p3_a' if i.controller_three.key_down.a
    f << 'p1_a' if i.controller_one.key_down.a
    $fwx.append_file(rec.is_recording? ? 'recorded.txt' : 'replayed.txt', "#{f.join(' ')}\n")
  end
  $fwx.request_quit if rec.is_recording? && Kernel.tick_count == 40
  $fwx.request_quit if Kernel.global_tick_count > 600
end
