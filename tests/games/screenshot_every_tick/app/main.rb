# Takes a screenshot of the whole screen on every tick (shots/<tick>.png)
# and keeps ticking until something ends it; ticking.txt says it has run a
# second, and its shutdown says so in the log.
def tick args
  n = Kernel.tick_count
  args.outputs.solids << { x: 100 + n % 500, y: 100, w: 200, h: 200, r: 200, g: 40, b: 40 }
  args.outputs.labels << { x: 640, y: 360, text: "tick #{n}", size_px: 40 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{n}.png", a: 255 }
  $fwx.write_file('ticking.txt', "ticking\n") if n == 60
end

def shutdown args
  puts 'screenshot_every_tick shut down'
end
