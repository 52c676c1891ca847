# Calls that give the runtime wrong-typed values, each refused where it is
# made: the line of each refusal goes to refusals.txt. A value that is no
# primitive at all, given to draw_primitive, pauses the game with its report
# instead: what the call answered and the pause go to primitive.txt, and the
# game is let go on. The game keeps running (and the runtime with it) until
# tick 30, then quits.
BAD_CALLS = [
  -> (args, v) { $fwx.queue_sound('sounds/a.wav', v) },
  -> (args, v) { $fwx.queue_sound(v, 1.0) },
  -> (args, v) { $fwx.notify('hello', v) },
  -> (args, v) { $fwx.notify_extended(message: 'hello', duration: v) },
  -> (args, v) { args.inputs.controller_one.left_analog_x_raw = v },
  -> (args, v) { args.inputs.controller_two.right_analog_y_perc = v },
  -> (args, v) { args.inputs.controller_one.analog_dead_zone = v },
  -> (args, v) { $fwx.left_analog_x_player_1(v) },
  -> (args, v) { $fwx.controller_key_down(1, v) },
]

def tick args
  if args.tick_count == 1
    lines = []
    [true, FFI::CPtr.new].each do |v|
      BAD_CALLS.each do |call|
        begin
          call.call(args, v)
          lines << 'accepted'
        rescue TypeError, ArgumentError => e
          lines << "#{e.class}: #{e.message}"
        end
      end
    end
    $fwx.write_file('refusals.txt', lines.join("\n"))
    answered = $fwx.draw_primitive(5)
    $fwx.write_file('primitive.txt', "#{answered.inspect} #{$fwx.paused?}")
    $fwx.unpause!
  end
  # Good values still go through.
  $fwx.notify('fine', 20) if args.tick_count == 2
  args.inputs.controller_one.analog_dead_zone = 4000 if args.tick_count == 2
  $fwx.write_file('last_tick.txt', args.tick_count.to_s)
  $fwx.request_quit if args.tick_count >= 30
end
