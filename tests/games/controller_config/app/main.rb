# Tells the runtime of a joystick without a mapping on the game's first
# tick (no device is attached in a headless run), then lets the
# configuration screen fade in and takes one screenshot of it once the
# highlight of its first part is bright, and quits.
module ShotOfTheScreen
  def tick(args)
    drew = super
    return drew unless drew

    $frames += 1
    if $shot_at
      # Taken once: the request would otherwise stay (the game's tick
      # count does not advance while the screen shows).
      args.outputs.screenshots.clear
      $fwx.request_quit if $frames >= $shot_at + 3
    elsif fading == 0
      edge = args.outputs.reserved.find { |p| p.is_a?(Hash) && p[:primitive_marker] == :border }
      if edge && edge[:a] >= 200
        args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shots/config.png', a: 255 }
        $shot_at = $frames
      end
    end
    $fwx.request_quit if $frames > 600
    drew
  end
end
FWX::Controller::Config.prepend(ShotOfTheScreen)

$frames = 0

def tick args
  $fwx.rawjoystick_connected(4242, 'Fixture Pad', '03000000341200007856000000000000') if args.tick_count == 0
end
