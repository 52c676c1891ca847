# Run from a small disk of its own: saves a small state, fills the disk,
# then tries a larger save and says on standard output what that save
# answered and whether both files of the first save are still whole.
def tick args
  return if $done

  $done = true
  args.state.score = 12
  $fwx.save_state
  kept = $fwx.read_file('game_state.txt')
  stamped = $fwx.list_files('').find { |f| f.start_with?('game_state_') }
  kept_stamped = $fwx.read_file(stamped)
  chunk = 'f' * 4096
  n = 0
  n += 1 while n < 10_000 && $fwx.append_file('filler.txt', chunk)
  args.state.score = 13
  args.state.blob = 'b' * 40_000
  puts "save answered #{$fwx.save_state.inspect[0, 20]}"
  puts "kept #{$fwx.read_file('game_state.txt') == kept && kept.include?(':score=>12')}"
  puts "stamped kept #{$fwx.read_file(stamped) == kept_stamped}"
  puts "files #{$fwx.list_files('').sort.join(' ')}"
  $fwx.request_quit
end
