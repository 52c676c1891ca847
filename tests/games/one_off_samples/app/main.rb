# One-off sounds pushed onto args.outputs.sounds: samples as
# [channels, rate, samples] (a tenth of a second of tone) at tick 5 at full
# gain and at tick 40 at half gain; at tick 6 entries that cannot play, each
# of which is to be reported once and dropped. The game ticks on, says so,
# and quits.
TONE = Array.new(4410) { |i| Math.sin(i * 0.1) * 0.3 }

def tick args
  t = Kernel.tick_count
  if t == 5
    args.outputs.sounds << { input: [1, 44100, TONE], gain: 1.0 }
  elsif t == 40
    args.outputs.sounds << { input: [1, 44100, TONE], gain: 0.5 }
  elsif t == 6
    args.outputs.sounds << { input: 5, gain: 0.5 }
    args.outputs.sounds << { input: [1, 44100, 'x'], gain: 0.5 }
    args.outputs.sounds << { input: { not: :a_sound } }
  elsif t == 90
    puts "still ticking at #{t}"
    puts "keys #{args.audio.keys.length}"
    $fwx.request_quit
  end
end
