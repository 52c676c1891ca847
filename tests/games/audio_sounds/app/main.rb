# What the audio end-to-end test hears in the wave capture: a one-shot at
# full gain, a looping sound paused and resumed, everything stopped by a
# plain Hash, then a quiet new sound. Each moment is printed with the time
# it happened, so the test can lay the capture against it.
# (sounds/tone.wav and sounds/tone.ogg are put in by the test.)
def mark(name, detail = nil)
  puts "mark #{name} #{args_tick} #{Time.now.to_f}#{detail ? " #{detail}" : ''}"
end

def args_tick
  $args.state.tick_count
end

def tick args
  case args.state.tick_count
  when 10
    args.outputs.sounds << 'sounds/tone.wav'
    mark(:one_shot)
  when 90
    mark(:keys, args.audio.keys.inspect)
    args.audio[:loop] = { input: 'sounds/tone.ogg', looping: true, gain: 0.5 }
    mark(:loop)
  when 240
    args.audio[:loop][:paused] = true
    mark(:pause)
  when 270
    args.audio[:loop][:paused] = false
    mark(:resume)
  when 330
    args.audio = {}
    mark(:clear)
  when 370
    args.audio[:quiet] = { input: 'sounds/tone.wav', gain: 0.2 }
    mark(:quiet)
  when 450
    mark(:keys, args.audio.keys.inspect)
    $fwx.request_quit
  end
end
