# Saves of every shape that must come back as they were, one step a tick;
# each step appends "name=answer" lines to results.txt, and the game quits
# after the last. The answers are compared with what the test expects.
SYMBOL_KEYS = [:a?, :a!, :a=, :<, :>, :!, :==, :===, :=~, :!=, :<=>, :<=, :>=, :[], :[]=, :*, :**, :/, :%,
               :<<, :>>, :&, :|, :^, :~, :+, :-, :+@, :-@, :`, :@iv, :@@cv, :$gv, :Const, :nil, :if, :if?,
               :"a b", :"9"].freeze

def note(name, value)
  $fwx.append_file('results.txt', "#{name}=#{value}\n")
end

def nested(depth)
  value = [:bottom]
  (depth - 1).times { value = [value] }
  value
end

def depth_of(value)
  d = 0
  while value.is_a?(Array) && value[0] != :bottom
    d += 1
    value = value[0]
  end
  d + 1
end

def stamped_saves
  ($fwx.list_files('') || []).select { |f| f.start_with?('game_state_') }
end

def steps
  @steps ||= [
    # A property given the Array another holds, told apart again after a
    # to_s, loads back its own value.
    lambda do |s|
      s.spawn_point = [100, 200]
      s.checkpoint = s.spawn_point
      puts "state: #{s}"
    end,
    lambda do |s|
      s.checkpoint = [640, 360]
      $fwx.save_state
    end,
    lambda do |s|
      $fwx.load_state
      s = $fwx.args.state
      note 'sharing', [s.spawn_point, s.checkpoint].inspect
    end,
    # Two properties nil at a to_s, one set later.
    lambda do |s|
      s.first_nil = nil
      s.second_nil = nil
      puts "state: #{s}"
      s.second_nil = 5
      $fwx.save_state
      $fwx.load_state
      s = $fwx.args.state
      note 'nils', [s.first_nil, s.second_nil].inspect
    end,
    # Inside a nested entity too; and sharing that still holds is kept.
    lambda do |s|
      s.player = s.new_entity(:player)
      s.player.home = [1, 1]
      s.player.spawn = s.player.home
      puts "player: #{s.player}"
      s.player.spawn = [2, 2]
      s.shared_a = [9]
      s.shared_b = s.shared_a
      $fwx.save_state
      $fwx.load_state
      s = $fwx.args.state
      note 'nested', [s.player.home, s.player.spawn].inspect
      note 'still_shared', s.shared_a.equal?(s.shared_b)
    end,
    # A save written before links were refreshed at every save.
    lambda do |_|
      $fwx.write_file('game_state.txt', '{:entity_id=>1, :entity_keys_by_ref=>{:checkpoint=>:spawn_point}, ' \
                                        ':spawn_point=>[100, 200], :checkpoint=>[640, 360], :tick_count=>9}')
      $fwx.load_state
      s = $fwx.args.state
      note 'old_save', [s.spawn_point, s.checkpoint].inspect
    end,
    # Every Symbol key Ruby writes.
    lambda do |s|
      s.flags = SYMBOL_KEYS.each_with_index.map { |k, i| [k, i] }.to_h
      note 'symbols_saved', $fwx.save_state.is_a?(String)
      $fwx.load_state
      back = $fwx.args.state.flags
      note 'symbols_back', SYMBOL_KEYS.each_with_index.all? { |k, i| back[k] == i } && back.length == SYMBOL_KEYS.length
    end,
    # 400 deep saves and loads.
    lambda do |s|
      s.deep = nested(400)
      note 'deep400_saved', $fwx.save_state.is_a?(String)
      $fwx.load_state
      note 'deep400_back', depth_of($fwx.args.state.deep)
    end,
    # 1,000 deep is refused; the last save stays, and loads.
    lambda do |s|
      s.deep = nil
      s.marker = :good
      $fwx.save_state
      $good = $fwx.read_file('game_state.txt')
      $good_stamped = stamped_saves.map { |f| [f, $fwx.read_file(f)] }
      s.deep = nested(1000)
      s.marker = :bad
      note 'deep1000_saved', $fwx.save_state.inspect
      note 'deep1000_kept', $fwx.read_file('game_state.txt') == $good &&
                            $good_stamped.all? { |f, t| $fwx.read_file(f) == t }
      $fwx.load_state
      note 'deep1000_loaded', $fwx.args.state.marker.inspect
    end,
    # Two saves in one second: each file left loads.
    lambda do |s|
      s.deep = nil
      s.round = 1
      $fwx.save_state
      s.round = 2
      $fwx.save_state
      newest = stamped_saves.max_by { |f| f[11..-5].to_i }
      note 'two_saves', [$fwx.deserialize_state('game_state.txt').round, $fwx.deserialize_state(newest).round].inspect
      loadable = stamped_saves.all? do |f|
        $fwx.deserialize_state(f)
        true
      rescue StandardError
        false
      end
      note 'all_saves_load', loadable
    end,
    # Saved tick counts of the wrong kind are refused; the state stays.
    lambda do |s|
      s.kept = :yes
      answers = ['"abc"', '[1]', '1e300', '-5', '2.5'].map do |t|
        $fwx.write_file('game_state.txt', "{:entity_id=>1, :tick_count=>#{t}, :kept=>:no}")
        [$fwx.load_state.inspect, $fwx.args.state.kept, Kernel.tick_count.is_a?(Integer)]
      end
      note 'bad_tick_counts', answers.uniq.inspect
      # A save whose top level is not a state is refused; the state stays.
      answers = ['12', '"x"', '[1]', ':sym', 'nil'].map do |t|
        $fwx.write_file('game_state.txt', t)
        [$fwx.load_state.inspect, $fwx.args.state.kept]
      end
      note 'not_states', answers.uniq.inspect
      $tick_before = Kernel.tick_count
    end,
    lambda do |_|
      note 'ticks_on', Kernel.tick_count == $tick_before + 1
      # A saved entity id the engine did not write is kept as saved.
      $fwx.write_file('game_state.txt', '{:entity_id=>1, :e=>{:entity_id=>"abc", :hp=>3}}')
      $fwx.load_state
      e = $fwx.args.state.e
      note 'bad_entity_id', [e.hp, e.entity_id].inspect
    end,
    # A game's own Hashes holding an entity_id keep it through a save, and
    # later ids do not repeat an Integer one.
    lambda do |s|
      s.item = { entity_id: 'sword-1', power: 3 }
      s.slot = { entity_id: 0, power: 4 }
      s.chest = { entity_id: 900, power: 5 }
      $fwx.save_state
      $fwx.load_state
      t = $fwx.args.state
      note 'own_ids', [t.item.entity_id, t.item.power, t.slot.entity_id, t.slot.power, t.chest.entity_id,
                       t.new_entity(:next).entity_id > 900].inspect
    end,
    # A saved link is followed only between two texts of one value: 1 is
    # not 1.0, 0.0 is not -0.0, NaN is NaN.
    lambda do |_|
      $fwx.write_file('game_state.txt', '{:entity_id=>1, :entity_keys_by_ref=>{:b=>:a, :d=>:c, :f=>:e, :h=>:g}, ' \
                                        ':a=>[1, 0.0], :b=>[1.0, -0.0], :c=>{:x=>2}, :d=>{:x=>2.0}, ' \
                                        ':e=>[NaN, 1], :f=>[NaN, 1], :g=>{:y=>[1, "a"]}, :h=>{:y=>[1, "a"]}}')
      $fwx.load_state
      t = $fwx.args.state
      note 'exact_links', [t.a, t.b, t.c, t.d, t.f.equal?(t.e), t.h.equal?(t.g)].inspect
      # Shared through a save of the engine's own.
      t.n = [Float::NAN]
      t.m = t.n
      $fwx.save_state
      $fwx.load_state
      t = $fwx.args.state
      t.m << 2
      note 'nan_shared', [t.m.equal?(t.n), t.n.length].inspect
    end,
    # What the load would refuse, the save refuses: the last save stays.
    lambda do |s|
      s.tick_count = 2
      $fwx.save_state
      $kept = $fwx.read_file('game_state.txt')
      $kept_stamped = stamped_saves.map { |f| [f, $fwx.read_file(f)] }
      s.tick_count = 5 / 2.0
      note 'half_tick_saved', $fwx.save_state.inspect
      note 'half_tick_kept', $fwx.read_file('game_state.txt') == $kept &&
                             $kept_stamped.all? { |f, t| $fwx.read_file(f) == t } &&
                             stamped_saves.length == $kept_stamped.length
      s.tick_count = nil
    end,
    # A big save cut short: the reason comes first, the text is quoted cut.
    lambda do |_|
      big = "{:entity_id=>1, :rows=>[#{(['"row of a saved table"'] * 800_000).join(', ')}"
      $fwx.write_file('game_state.txt', big)
      begin
        $fwx.load_state
        note 'cut_save', 'loaded'
      rescue Exception => e
        note 'cut_save_size', big.length > 17_000_000
        note 'cut_save_message_short', e.message.length < 10_000
        $fwx.log_error("cut save: #{e.message}")
      end
    end
  ]
end

# Steps are counted apart from the tick count, which loads set back.
def tick args
  $step = ($step || 0) + 1
  step = steps[$step - 1]
  if step
    step.call(args.state)
  else
    note 'done', true
    $fwx.request_quit
  end
end
