# Run in HD and full screen: writes the grid's allscreen and pixel values
# after the first size notice to grid.txt, draws the layout's debug overlay, takes a screenshot of the
# first cell at tick 10 and quits at tick 20.
def tick args
  n = args.tick_count
  g = args.grid
  if args.events[:resize_occurred] && !$written
    $written = true
    values = [g.allscreen_w, g.allscreen_h, g.allscreen_bottom, g.w_px, g.h_px, g.allscreen_offset_y_px]
    $fwx.write_file('grid.txt', "#{values.join(' ')}\n")
  end
  args.outputs.primitives << Layout.debug_primitives
  args.outputs.screenshots << { x: 10, y: 610, w: 70, h: 70, path: 'shots/cell.png', a: 255 } if n == 10
  $fwx.request_quit if n >= 20
end
