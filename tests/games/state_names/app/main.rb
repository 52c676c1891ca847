# State properties named as Kernel's functions and as the game's own
# top-level methods are the game's properties. The values read back go to
# names.txt; the game quits on tick 5 (an `exit` that ran would end it at
# tick 0 with nothing written).
def buttons(args)
  :the_games_own_method
end

def tick args
  s = args.state
  s.exit ||= { x: 1200, y: 32 }
  s.log ||= []
  s.log << args.tick_count
  s.p ||= 1
  s.print ||= 2
  s.puts ||= 3
  s.rand ||= 4
  s.loop ||= 5
  s.open ||= 6
  s.raise ||= 7
  s.format ||= 8
  s.lambda ||= 9
  s.proc ||= 10
  s.require ||= 11
  s.tick ||= 12
  s.buttons ||= 13
  s.caller ||= 14
  if args.tick_count == 3
    entity = s.new_entity(:thing)
    entity.exit = :entity_exit
    entity.sleep ||= :entity_sleep
    strict = s.new_entity_strict(:thing_strict, rand: :strict_rand, puts: :strict_puts)
    read = [[s.exit, s.log, s.p, s.print, s.puts, s.rand, s.loop, s.open, s.raise, s.format, s.lambda, s.proc,
             s.require, s.tick, s.buttons, s.caller].inspect]
    read << [entity.exit, entity.sleep, strict.rand, strict.puts].inspect
    read << [s.class, s.respond_to?(:exit), s.respond_to?(:tick), s.frozen?, s.inspect.include?(':tick=>12')].inspect
    read << [buttons(args), rand(1), Kernel.rand(1), format('%d', 5)].inspect
    $fwx.write_file('names.txt', read.join("\n"))
  end
  $fwx.request_quit if args.tick_count >= 5
end
