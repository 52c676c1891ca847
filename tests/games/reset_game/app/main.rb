# Scores, draws and numbers its entities, resets itself at game tick 5 and
# writes what it saw around the reset to result.txt, one line per moment.
def seen(label, args, *more)
  $lines << ([label, Kernel.tick_count, Kernel.global_tick_count] + more).join(' ')
end

def tick args
  $lines ||= []
  keys = args.state.as_hash.keys
  args.state.score ||= 0
  args.state.score += 10
  args.state.bunnies ||= [args.state.new_entity(:bunny), args.state.new_entity(:bunny)]
  args.outputs.static_solids << { x: 0, y: 0, w: 10, h: 10, r: 255 } if args.state.tick_count == 0
  args.outputs.solids << { x: 20, y: 0, w: 10, h: 10, g: 255 }

  seen('fresh', args, keys.inspect, args.state.bunnies.map(&:entity_id).inspect) if args.state.tick_count == 0
  if args.state.tick_count == 5 && !$reset_done
    $reset_done = true
    seen('before', args, args.state.score, args.outputs.static_solids.length, args.outputs.solids.length)
    $fwx.reset
    # Read through the attribute Hash: a missing property read directly
    # would leave nil punning's note in the state.
    state = args.state.as_hash
    seen('reset', args, state[:tick_count], state[:score].inspect, state[:bunnies].inspect,
         args.outputs.static_solids.length, args.outputs.solids.length, state.keys.inspect)
    return
  end
  return unless $reset_done

  seen('then', args, args.state.score, args.outputs.static_solids.length)
  if args.state.tick_count == 1
    $fwx.write_file('result.txt', $lines.join("\n") + "\n")
    $fwx.request_quit
  end
end
