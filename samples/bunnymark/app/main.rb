# Bunnymark: bunnies bounce around the screen, each drawn as a Hash sprite
# pushed to args.outputs.sprites every tick. Without arguments bunnies are
# added while the simulation holds 60 ticks a second (and while the left
# button is held); "--bunnies N" on the command line keeps exactly N, and
# "--seconds S" quits after S seconds (the benchmark runs it that way);
# "--speedup N" runs N simulations a tick (the benchmark's warm figure).
require 'app/bunnies.rb'

def bunnymark_option(name)
  words = $fwx.argv.to_s.split(' ')
  i = words.index(name)
  i ? words[i + 1].to_i : 0
end

def tick args
  if Kernel.tick_count == 0
    $bunny_target = bunnymark_option('--bunnies')
    $bunny_seconds = bunnymark_option('--seconds')
    $bunny_speedup = bunnymark_option('--speedup')
  end
  $fwx.speedup!($bunny_speedup) if $bunny_speedup > 1
  bunnies = (args.state.bunnies ||= [])
  if $bunny_target > 0
    Bunnies.spawn(bunnies, $bunny_target - bunnies.length) if bunnies.length < $bunny_target
  elsif args.inputs.mouse.button_left || $fwx.current_framerate_calc >= 59
    Bunnies.spawn(bunnies, 100)
  end
  Bunnies.move(bunnies)

  sprites = args.outputs.sprites
  bunnies.each { |b| sprites << b }
  args.outputs.background_color = [60, 120, 170]
  args.outputs.solids << { x: 0, y: 680, w: 420, h: 40, r: 0, g: 0, b: 0, a: 160 }
  args.outputs.labels << { x: 10, y: 710, r: 255, g: 255, b: 255,
                           text: "#{bunnies.length} bunnies, #{$fwx.current_framerate_calc} ticks/s, " \
                                 "#{$fwx.current_framerate_render} frames/s" }

  bunnymark_report if $bunny_seconds > 0
end

# The tick rate from the second second on (the first one spawns the
# bunnies and warms up), printed for the benchmark before quitting.
def bunnymark_report
  return if $bunny_reported

  $bunny_clock = Time.now.to_f if Kernel.tick_count == 60
  return if Kernel.tick_count < $bunny_seconds * 60

  ticks = Kernel.tick_count - 60
  puts "bunnymark: #{$bunny_target} bunnies, #{(ticks / (Time.now.to_f - $bunny_clock)).round(1)} ticks/s"
  $bunny_reported = true
  $fwx.request_quit
end
