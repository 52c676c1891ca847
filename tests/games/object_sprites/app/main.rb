# Object sprites whose classes lack readers, among well-formed ones: 10,000
# objects with only x, y, w, h and path in static_sprites, and each tick 500
# that lack only tile_x in sprites. A well-formed object (red) and a Hash
# (green) sit in the same static list, a well-formed object (blue) in the
# tick's list. Ticks 60 to 180 are timed; a screenshot on tick 60.
class ShapeOnlySprite
  attr_reader :x, :y, :w, :h, :path

  def initialize(x, y)
    @x = x
    @y = y
    @w = 8
    @h = 8
    @path = 'pixel'
  end
end

class NoTileSprite < ShapeOnlySprite
  attr_reader :angle, :a, :r, :g, :b, :tile_y, :tile_w, :tile_h, :flip_horizontally, :flip_vertically,
              :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, :source_w, :source_h, :blendmode_enum,
              :anchor_x, :anchor_y, :scale_quality_enum, :blendmode
end

class SquareSprite < NoTileSprite
  attr_reader :tile_x

  def initialize(x, y, r, g, b)
    super(x, y)
    @w = 40
    @h = 40
    @r = r
    @g = g
    @b = b
  end
end

def tick args
  if args.tick_count == 0
    statics = args.outputs.static_sprites
    5_000.times { |i| statics << ShapeOnlySprite.new(i % 1280, 600) }
    statics << SquareSprite.new(100, 300, 255, 0, 0)
    statics << { x: 200, y: 300, w: 40, h: 40, path: 'pixel', r: 0, g: 255, b: 0 }
    5_000.times { |i| statics << ShapeOnlySprite.new(i % 1280, 620) }
  end
  500.times { |i| args.outputs.sprites << NoTileSprite.new(i, 650) }
  args.outputs.sprites << SquareSprite.new(300, 300, 0, 0, 255)
  $started_at = Time.now if args.tick_count == 60
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shot.png', a: 255 } if args.tick_count == 60
  if args.tick_count == 180
    puts "120 ticks in #{((Time.now - $started_at) * 1000).round} ms"
    $fwx.request_quit
  end
end
