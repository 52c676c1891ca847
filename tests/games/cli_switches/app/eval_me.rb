# Run by --eval before the game's first tick.
$evaled = true
puts 'eval_me ran'
