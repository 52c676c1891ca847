# The game's own modules are purged at tick 2 and the state is exported to
# a name the writer refuses and to one it takes; results.txt says what
# happened. At tick 3 the game defines Enemy again: a fresh class.
module Level
  class Door
    def open?; true; end
  end
end

class Enemy
  def hp; 3; end
end

def tick args
  args.state.score ||= 7
  n = args.tick_count
  if n == 2
    before = [Object.const_defined?(:Level), Object.const_defined?(:Enemy)].inspect
    $fwx.purge_user_modules
    lines = [
      "before=#{before}",
      "after=#{[Object.const_defined?(:Level), Object.const_defined?(:Enemy)].inspect}",
      "refused=#{$fwx.export_state!('why', '../../x.txt').inspect}",
      "taken=#{$fwx.export_state!(nil, 'logs/exceptions/taken.txt').inspect}"
    ]
    $fwx.write_file('results.txt', lines.join("\n") + "\n")
  end
  if n == 3
    Object.const_set(:Enemy, Class.new)
    $fwx.append_file('results.txt', "fresh_enemy_has_hp=#{Enemy.new.respond_to?(:hp)}\n")
    $fwx.request_quit
  end
end
