# Attribute mixins with which a game class declares its instances as
# primitives that keep their attributes in instance variables. The native
# sprite packer reads an AttrSprite's instance variables directly, so the
# attribute names here are the packer's too.

# Edges of a rectangle kept in @x, @y, @w, @h (or answered by methods).
module AttrRect
  include FWX::Geometry

  def left
    @x || x
  end

  def x1
    @x || x
  end

  def bottom
    @y || y
  end

  def y1
    @y || y
  end

  def right
    (@x || x) + (@w || w)
  end

  def top
    (@y || y) + (@h || h)
  end
end

module AttrSprite
  include AttrRect

  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :id, :angle_x, :angle_y,
                :z, :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :source_x2, :source_y2,
                :source_x3, :source_y3, :x2, :y2, :x3, :y3, :anchor_x, :anchor_y, :r2, :g2, :b2, :a2, :r3, :g3,
                :b3, :a3, :scale_quality_enum, :blendmode

  def primitive_marker
    :sprite
  end

  def sprite
    self
  end

  def x1=(value)
    @x = value
  end

  def y1=(value)
    @y = value
  end
end

module AttrLine
  attr_accessor :x, :y, :x2, :y2, :w, :h, :r, :g, :b, :a, :blendmode_enum

  def primitive_marker
    :line
  end

  def line
    self
  end

  def x1
    @x
  end

  def x1=(value)
    @x = value
  end

  def y1
    @y
  end

  def y1=(value)
    @y = value
  end
end

# Labels are drawn through their methods, so no marker is needed.
module AttrLabel
  attr_accessor :x, :y, :z, :text, :size_enum, :alignment_enum, :vertical_alignment_enum, :r, :g, :b, :a, :font,
                :blendmode_enum, :anchor_x, :anchor_y, :size_px
end

class Object
  def self.attr_sprite
    include AttrSprite
  end

  def self.attr_rect
    include AttrRect
  end

  def self.attr_line
    include AttrLine
  end

  def self.attr_label
    include AttrLabel
  end

  def attr_sprite
    __attr_mixin__(AttrSprite)
  end

  def attr_rect
    __attr_mixin__(AttrRect)
  end

  def attr_line
    __attr_mixin__(AttrLine)
  end

  def attr_label
    __attr_mixin__(AttrLabel)
  end

  private

  # A module asking for a mixin takes it itself, never into Module.
  def __attr_mixin__(mod)
    return send(:include, mod) if is_a?(Module)
    return nil if is_a?(mod)

    self.class.send(:include, mod)
  end
end
