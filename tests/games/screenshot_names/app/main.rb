# Asks at tick 5 for screenshots that cannot be written beside one that can,
# and says so at tick 8: bad names, and rectangles with no pixel on the
# screen (no size, or off the canvas).
BAD_NAMES = ['../x.png', '', '.', 'shots/', "#{'a' * 5000}.png"].freeze
NO_PIXELS = [{ x: 0, y: 0, w: 0, h: 0, path: 'shots/zero.png' }, { x: 2000, y: 0, w: 10, h: 10, path: 'shots/off.png' }].freeze

def tick args
  n = Kernel.tick_count
  (BAD_NAMES + ['shots/ok.png']).each do |path|
    args.outputs.screenshots << { x: 0, y: 0, w: 100, h: 100, path: path, a: 255 }
  end if n == 5
  NO_PIXELS.each { |shot| args.outputs.screenshots << shot.merge(a: 255) } if n == 5
  $fwx.write_file('asked.txt', "asked\n") if n == 8
end
