# A new sound whose tick is held up between its silent start and its gain:
# the entry is a Hash of the game's own whose gain takes a third of a
# second to set, as a long collection or a loaded machine would hold it.
# The whole second of the tone must still be heard, at its gain.
# (sounds/tone.wav is put in by the test.)
class HeldEntry < Hash
  def []=(key, value)
    if key == :gain && value != 0
      started = Time.now.to_f
      nil while Time.now.to_f - started < 0.3
    end
    super
  end
end

def tick args
  tick = args.state.tick_count
  if tick == 10
    entry = HeldEntry.new
    entry[:input] = 'sounds/tone.wav'
    entry[:gain] = 0.5
    args.audio[:held] = entry
  elsif tick == 11
    puts "started playtime=#{args.audio[:held][:playtime]}"
  elsif tick > 11 && !args.state.quitting && (args.audio.empty? || tick >= 1200)
    # Once the sound has played out, however long the mixer took for it.
    args.state.quitting = true
    puts "keys #{args.audio.keys.inspect}"
    $fwx.request_quit
  end
end
