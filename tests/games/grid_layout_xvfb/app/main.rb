# Appends a line to grid.txt on every tick whose events report a resize and
# on the tick after it: the tick, the flag, whether the layout was reset
# since the last tick (its overlay cache dropped), the window points, w_px,
# h_px, allscreen_w and allscreen_h. ready.txt appears at tick 30.
def tick args
  n = args.tick_count
  g = args.grid
  reset = $layout.instance_variable_get(:@debug_primitives_cache).nil?
  Layout.debug_primitives
  resized = args.events[:resize_occurred]
  if resized || $resized_before
    line = [n, resized, reset, g.allscreen_w_pt, g.allscreen_h_pt, g.w_px, g.h_px, g.allscreen_w, g.allscreen_h]
    $fwx.append_file('grid.txt', "#{line.join(' ')}\n")
  end
  $resized_before = resized
  $fwx.write_file('ready.txt', "#{n}\n") if n == 30
end
