# Screenshots of the whole canvas in the ticks after the origin moves to the
# centre (tick 10): shot_<tick>.png for ticks 8, 10 to 16 and 40. The
# background is orange, a blue 100x100 square sits at the origin; forty
# opaque orange copies over the top-right quarter make each frame slow to
# draw, so that the renderer falls behind the game as a loaded machine's
# does. Quits at tick 45.
SHOT_TICKS = [8, 10, 11, 12, 13, 14, 15, 16, 40].freeze

def tick args
  t = args.tick_count
  args.outputs.background_color = [250, 120, 20]
  args.grid.origin_center! if t == 10
  centred = args.grid.origin_center?
  left = centred ? -640 : 0
  bottom = centred ? -360 : 0
  ox = centred ? 0 : 640
  oy = centred ? 0 : 360
  40.times do
    args.outputs.sprites << { x: ox, y: oy, w: 640, h: 360, path: :pixel, r: 250, g: 120, b: 20 }
  end
  args.outputs.sprites << { x: ox, y: oy, w: 100, h: 100, path: :pixel, r: 0, g: 0, b: 255 }
  if SHOT_TICKS.include?(t)
    args.outputs.screenshots << { x: left, y: bottom, w: 1280, h: 720, path: "shot_#{t}.png", a: 255 }
  end
  $fwx.request_quit if t == 45
end
