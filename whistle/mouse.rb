# The mouse as the game reads it: position and motion in game coordinates,
# five buttons with their press, hold and release points, the wheel, and
# the buffered click and hold that forgive a slightly late or shaky press.
# Touches are kept as finger records beside it.
module FWX
  # A point the mouse was at, stamped with the tick it was made in.
  class MousePoint
    attr_accessor :x, :y, :created_at, :global_created_at

    def initialize(x, y, created_at = nil, global_created_at = nil)
      @x = x
      @y = y
      @created_at = created_at || InputTicks.tick_count
      @global_created_at = global_created_at || InputTicks.global_tick_count
    end

    def w
      0
    end

    def h
      0
    end

    def left
      @x
    end

    def right
      @x
    end

    def top
      @y
    end

    def bottom
      @y
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    def created_at_elapsed
      InputTicks.tick_count - @created_at
    end

    def serialize
      { x: @x, y: @y, created_at: @created_at, global_created_at: @global_created_at }
    end

    alias to_hash serialize
    alias to_h serialize

    def inspect
      serialize.to_s
    end

    def to_s
      inspect
    end
  end

  # One mouse button.
  class MouseButton
    attr_accessor :id, :index, :x, :y, :relative_x, :relative_y, :click, :click_at, :global_click_at, :up,
                  :up_at, :global_up_at, :previous_click, :is_down

    BUFFERED_DISTANCE_THRESHOLD = 10
    BUFFERED_DURATION_THRESHOLD = 12

    alias down click
    alias down_at click_at
    alias global_down_at global_click_at

    def initialize(id, index)
      @id = id
      @index = index
      @x = 0
      @y = 0
      @relative_x = 0
      @relative_y = 0
      @is_down = false
    end

    def buffered_distance_threshold
      BUFFERED_DISTANCE_THRESHOLD
    end

    def buffered_duration_threshold
      BUFFERED_DURATION_THRESHOLD
    end

    def press!(x, y)
      @click = MousePoint.new(x, y)
      @click_at = @click.created_at
      @global_click_at = @click.global_created_at
      @is_down = true
      @pressed_at = @click_at
      @pressed_global_at = @global_click_at
      @buffered_held = nil
    end

    def release!(x, y)
      @up = MousePoint.new(x, y)
      @up_at = @up.created_at
      @global_up_at = @up.global_created_at
      @is_down = false
      @buffered_held = nil
    end

    # Down since an earlier tick and not released since.
    def held
      return nil unless @is_down && @click.nil? && @pressed_at

      MousePoint.new(@x, @y, @pressed_at + 1, @pressed_global_at + 1)
    end

    def held_at
      held ? @pressed_at + 1 : nil
    end

    def global_held_at
      held ? @pressed_global_at + 1 : nil
    end

    def held_duration
      at = held_at
      at ? InputTicks.tick_count - at : 0
    end

    def __distance_to__(point)
      dx = @x - point.x
      dy = @y - point.y
      Math.sqrt(dx * dx + dy * dy)
    end

    def buffered_click
      return MousePoint.new(@x, @y) if @click && @up
      return nil unless @up && @previous_click
      return nil unless __distance_to__(@previous_click) < BUFFERED_DISTANCE_THRESHOLD

      MousePoint.new(@x, @y)
    end

    def buffered_held
      duration = held_duration
      unless held && duration > 1
        @buffered_held = nil
        return nil
      end
      moved = @previous_click ? __distance_to__(@previous_click) >= BUFFERED_DISTANCE_THRESHOLD : false
      unless moved || duration >= BUFFERED_DURATION_THRESHOLD
        return @buffered_held ? __follow__ : nil
      end
      @buffered_held ||= MousePoint.new(@x, @y)
      __follow__
    end

    # Ends the tick: a press of this tick becomes the previous click.
    def clear
      if @click
        @previous_click = @click
      end
      @click = nil
      @up = nil
    end

    def serialize
      { id: @id, index: @index, x: @x, y: @y, click: @click && @click.serialize, up: @up && @up.serialize,
        held: held && held.serialize }
    end

    def inspect
      serialize.to_s
    end

    private

    def __follow__
      @buffered_held.x = @x
      @buffered_held.y = @y
      @buffered_held
    end
  end

  # The five buttons, enumerable in their index order.
  class MouseButtons
    include Enumerable
    attr_reader :left, :middle, :right, :x1, :x2

    def initialize
      @left = MouseButton.new(:left, 0)
      @middle = MouseButton.new(:middle, 1)
      @right = MouseButton.new(:right, 2)
      @x1 = MouseButton.new(:x1, 3)
      @x2 = MouseButton.new(:x2, 4)
      @all = [@left, @middle, @right, @x1, @x2]
    end

    def each(&block)
      @all.each(&block)
      self
    end

    # Clears each button in index order; every tick, so written out.
    def __clear_each__
      @left.clear
      @middle.clear
      @right.clear
      @x1.clear
      @x2.clear
      self
    end

    def [](index)
      @all[index]
    end

    def to_a
      @all.dup
    end
  end

  class Mouse
    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y, :moved, :moved_at,
                  :global_moved_at, :wheel, :has_focus, :button_bits, :button_left, :button_middle,
                  :button_right, :button_x1, :button_x2, :active
    attr_reader :buttons, :key_down, :key_held, :key_up

    def initialize
      @x = 0
      @y = 0
      @previous_x = 0
      @previous_y = 0
      @relative_x = 0
      @relative_y = 0
      @has_focus = false
      @button_bits = 0
      @button_left = false
      @button_middle = false
      @button_right = false
      @button_x1 = false
      @button_x2 = false
      @buttons = MouseButtons.new
      @key_down = MouseKeysDown.new(@buttons)
      @key_held = MouseKeysHeld.new(@buttons)
      @key_up = MouseKeysUp.new(@buttons)
    end

    def click
      @buttons.left.click
    end

    alias down click

    def click_at
      @buttons.left.click_at
    end

    def global_click_at
      @buttons.left.global_click_at
    end

    def up
      @buttons.left.up
    end

    def up_at
      @buttons.left.up_at
    end

    def global_up_at
      @buttons.left.global_up_at
    end

    def held
      @buttons.left.held
    end

    def held_at
      @buttons.left.held_at
    end

    def global_held_at
      @buttons.left.global_held_at
    end

    def previous_click
      @buttons.left.previous_click
    end

    def held_duration
      @buttons.left.held_duration
    end

    [:left, :middle, :right, :x1, :x2].each do |name|
      define_method(name) do
        b = @buttons.send(name)
        b.click || b.held
      end
    end

    def buffered_click
      @buttons.each do |b|
        c = b.buffered_click
        return c if c
      end
      nil
    end

    def buffered_held
      @buttons.each do |b|
        c = b.buffered_held
        return c if c
      end
      nil
    end

    def key_down?(button)
      @key_down.send(button)
    end

    def key_held?(button)
      @key_held.send(button)
    end

    def key_up?(button)
      @key_up.send(button)
    end

    def key_down_or_held?(button)
      key_down?(button) || key_held?(button)
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    alias position point
    alias rect point

    def w
      0
    end

    def h
      0
    end

    def inside_rect?(rect)
      rx, ry, rw, rh = __rect__(rect)
      @x >= rx && @x <= rx + rw && @y >= ry && @y <= ry + rh
    end

    def intersect_rect?(rect)
      inside_rect?(rect)
    end

    def inside_circle?(center, radius)
      cx, cy = center.is_a?(Array) ? center : [center[:x] || center.x, center[:y] || center.y]
      dx = @x - cx
      dy = @y - cy
      Math.sqrt(dx * dx + dy * dy) <= radius
    end

    def merge(other)
      point.merge(other)
    end

    # Ends the tick: motion, wheel and this tick's presses and releases go;
    # the position stays.
    def clear
      @active = nil
      @moved = nil
      @wheel = nil
      @relative_x = 0
      @relative_y = 0
      @buttons.__clear_each__
    end

    def serialize
      { click: click && click.serialize, down: click && click.serialize, up: up && up.serialize, x: @x, y: @y,
        moved: @moved && @moved.serialize, moved_at: @moved_at, has_focus: @has_focus }
    end

    alias to_h serialize

    def inspect
      serialize.to_s
    end

    private

    def __rect__(rect)
      return rect[0, 4] if rect.is_a?(Array)
      return [rect[:x], rect[:y], rect[:w], rect[:h]] if rect.is_a?(Hash)

      [rect.x, rect.y, rect.w, rect.h]
    end
  end

  # One finger on a touch screen.
  class FingerTouch
    attr_accessor :moved, :moved_at, :global_moved_at, :down_at, :global_down_at, :touch_order,
                  :first_tick_down, :x, :y, :previous_x, :previous_y

    def initialize
      @first_tick_down = true
      @moved = false
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end

    def serialize
      { x: @x, y: @y, previous_x: @previous_x, previous_y: @previous_y, moved: @moved, moved_at: @moved_at,
        down_at: @down_at, touch_order: @touch_order, first_tick_down: @first_tick_down }
    end

    alias to_h serialize

    def inspect
      serialize.to_s
    end
  end
end
