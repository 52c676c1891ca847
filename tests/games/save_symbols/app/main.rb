# A hand-edited save (game_state.txt) whose single-quoted String and hex
# number leave it to the parser: its Symbols come back as written. Then a
# save of 2,000 entities inside each other, too deep for the parser, is
# refused as too deep. Each answer goes to results.txt; then it quits.
# The Symbols are made from Strings here: this file goes through the same
# parser.
def note(name, value)
  $fwx.append_file('results.txt', "#{name}=#{value}\n")
end

def tick args
  return if $done

  $done = true
  $fwx.load_state
  state = args.state
  note 'who', state.who.inspect
  note 'note', state.note.inspect
  note 'marks', state.marks == %w[$1 $9 $10 && || $-a].map(&:to_sym)
  note 'ops', state.ops == { 'a?'.to_sym => 1, '<=>'.to_sym => 2, '*'.to_sym => 3, '!'.to_sym => 4 }
  note 'mask', state.mask
  $fwx.write_file('deep_state.txt', '{:entity_id=>1, :v=>[' * 2000 + ']}' * 2000)
  begin
    $fwx.deserialize_state('deep_state.txt')
    note 'deep', 'loaded'
  rescue StandardError => e
    note 'deep', e.message.lines[0, 2].join.inspect
  end
  $fwx.request_quit
end
