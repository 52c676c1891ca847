# Writes each window-size notice it sees to sizes.txt, one line each: the
# tick, "first" or "rebooted", the twelve values the runtime kept, its
# orientation, the grid's size, and "resized" / "turned" when this tick's
# events say so. A line is written when the events report a resize or the
# values differ from the last line's. When the test writes reboot.txt, the
# game asks for a reboot once (marking it in rebooting.txt). tick.txt holds
# the current tick; ready.txt appears at tick 30.
SIZE_NAMES = [:orientation_w, :orientation_h, :window_w, :window_h, :allscreen_w_px, :allscreen_h_px,
              :allscreen_offset_x_px, :allscreen_offset_y_px, :native_scale, :texture_scale_enum, :render_scale,
              :high_dpi_scale]

def tick args
  tick = args.state.tick_count
  values = SIZE_NAMES.map { |n| $fwx.send(n) }
  events = args.events
  if events[:resize_occurred] || values != $last_sizes
    $last_sizes = values
    $booted_as ||= $fwx.read_file('rebooting.txt') ? 'rebooted' : 'first'
    line = "#{tick} #{$booted_as} #{values.map(&:inspect).join(' ')} #{$fwx.orientation} #{args.grid.w}x#{args.grid.h}"
    line += ' resized' if events[:resize_occurred]
    line += ' turned' if events[:orientation_changed]
    $fwx.append_file('sizes.txt', "#{line}\n")
  end
  if tick % 5 == 0 && $fwx.read_file('reboot.txt') && !$fwx.read_file('rebooting.txt')
    $fwx.write_file('rebooting.txt', "#{tick}\n")
    $fwx.reboot
  end
  $fwx.write_file('tick.txt', "#{tick}\n")
  $fwx.write_file('ready.txt', "#{tick}\n") if tick == 30
end
