# Plays every file of sounds/ (put in by the test) and a missing one the ways
# a game does: each pushed onto args.outputs.sounds on one tick and given as
# a looping args.audio entry on the next; a second later all of them again,
# both ways, in one tick; two seconds on (the good one-shot has ended) it
# prints the longest time between two ticks and what args.audio holds, then
# quits.
def tick args
  t = args.state.tick_count
  $names ||= ($fwx.list_files('sounds') || []).sort + ['missing.wav']
  now = Time.now.to_f
  $longest = [$longest || 0, now - $last].max if $last
  $last = now
  first = 10
  last = first + 2 * $names.size
  if t >= first && t < last
    name = $names[(t - first) / 2]
    if (t - first).even?
      args.outputs.sounds << "sounds/#{name}"
    else
      args.audio[:"loop_#{name}"] = { input: "sounds/#{name}", looping: true }
    end
  elsif t == last + 60
    $names.each do |name|
      args.outputs.sounds << "sounds/#{name}"
      args.audio[:"again_#{name}"] = { input: "sounds/#{name}", looping: true }
    end
  elsif t == last + 180
    puts "names #{$names.size}"
    puts "keys #{args.audio.keys.inspect}"
    puts "longest #{$longest}"
    $fwx.request_quit
  end
end
