# What the gapless-loop test hears in the wave capture: a looping WAV at
# pitch 1 for about three and a half passes, a looping Ogg at pitch 2 for
# about four, and a looping WAV paused half a second in and resumed for two
# and a half seconds more. Each loop is stopped by deleting its key; before
# that the game prints whether the entry kept its first `cptr` (the same
# source played every pass), its play time and its length.
# (sounds/tone.wav and sounds/tone.ogg are put in by the test.)
def report(key)
  e = args_audio[key]
  puts "loop #{key} same_cptr=#{e[:cptr].equal?($cptrs[key])} playtime=#{e[:playtime]} length=#{e[:length]} " \
       "wrapped=#{$wrapped[key] || 0}"
  args_audio.delete(key)
end

def args_audio
  $args.audio
end

def start(key, entry)
  args_audio[key] = entry
end

def tick args
  $cptrs ||= {}
  $wrapped ||= {}
  $last_playtime ||= {}
  args.audio.each do |key, e|
    $cptrs[key] ||= e[:cptr]
    t = e[:playtime]
    $wrapped[key] = ($wrapped[key] || 0) + 1 if t && $last_playtime[key] && t < $last_playtime[key]
    $last_playtime[key] = t
  end
  case args.state.tick_count
  when 10 then start(:wav, { input: 'sounds/tone.wav', looping: true })
  when 220 then report(:wav)
  when 260 then start(:ogg, { input: 'sounds/tone.ogg', looping: true, pitch: 2 })
  when 392 then report(:ogg)
  when 430 then start(:paused, { input: 'sounds/tone.wav', looping: true })
  when 460 then args.audio[:paused][:paused] = true
  when 490 then args.audio[:paused][:paused] = false
  when 640 then report(:paused)
  when 680
    puts "keys #{args.audio.keys.inspect}"
    $fwx.request_quit
  end
end
