# Tweetcart mode: a whole game in a few lines. `TICK { |args| ... }` at the
# top of app/main.rb defines the game's tick around a small render target
# (:scene, 160x90 unless `scene!` says otherwise) scaled up to the screen,
# or a pixel array filled with one palette colour (`pixels!`). The short
# helpers (sld!, bg!, pal, sin ...) are methods of the top-level object.
module FWX
  module Tweetcart
    SCENE_W = 160
    SCENE_H = 90
    PIXELS_W = 160
    PIXELS_H = 90

    PALETTE = [
      [0, 0, 0], [34, 32, 52], [69, 40, 60], [102, 57, 49], [143, 86, 59], [223, 113, 38], [217, 160, 102],
      [238, 195, 154], [251, 242, 54], [153, 229, 80], [106, 190, 48], [55, 148, 110], [75, 105, 47],
      [82, 75, 36], [50, 60, 57], [63, 63, 116], [48, 96, 130], [91, 110, 225], [99, 155, 255], [95, 205, 228],
      [203, 219, 252], [255, 255, 255], [155, 173, 183], [132, 126, 135], [105, 106, 106], [89, 86, 82],
      [118, 66, 138], [172, 50, 50], [217, 87, 99], [215, 123, 186], [143, 151, 74], [138, 111, 48]
    ].freeze

    DEGREES_TO_RADIANS = Math::PI / 180

    # Defines the game's tick; the block gets args each tick.
    def TICK(&block)
      tweetcart = block
      Object.__send__(:define_method, :tick) do |args|
        $top_level.__send__(:__tweetcart_tick__, args, tweetcart)
      end
      nil
    end

    def pixels!
      __tweetcart_state__[:render_method] = :pixels
      nil
    end

    def color(n)
      __tweetcart_state__[:pallet_number] = n
      nil
    end

    def no_clear!(target = :scene)
      $args.outputs[target].clear_before_render = false
      nil
    end

    def no_clr!(target = :scene)
      no_clear!(target)
    end

    def bg!(r = 255, g = r, b = g)
      $args.outputs.background_color = [r, g, b]
      nil
    end

    def slds
      $args.outputs[:scene].sprites
    end

    # One set of numbers, or several Arrays of them.
    def slds!(*objects)
      if objects.first.is_a?(Array)
        objects.each { |o| sld!(*o) }
        nil
      else
        sld!(*objects)
      end
    end

    # x, y | x, y, colour | x, y, w, h | x, y, w, h, colour | x, y, w, h, r, g, b [, a];
    # a colour is an Array [r, g, b, a] whose missing entries follow r.
    def sld!(*params)
      x = params[0]
      y = params[1]
      w = 1
      h = 1
      r = g = b = a = 255
      case params.length
      when 2
        nil
      when 3
        r, g, b, a = __tweetcart_colour__(params[2], params)
      when 4
        w = params[2]
        h = params[3]
      when 5
        w = params[2]
        h = params[3]
        r, g, b, a = __tweetcart_colour__(params[4], params)
      else
        raise __tweetcart_render_error__(params) if params.length < 7

        w = params[2]
        h = params[3]
        r = params[4]
        g = params[5]
        b = params[6]
        a = params[7] || 255
      end
      solid = { x: x, y: y, w: w || 1, h: h || 1, r: r || 255, g: g || 255, b: b || 255, a: a || 255,
                path: :pixel }
      slds << solid
      solid
    end

    def sin(degrees)
      Math.sin(degrees * DEGREES_TO_RADIANS)
    end

    def cos(degrees)
      Math.cos(degrees * DEGREES_TO_RADIANS)
    end

    def sin_d(degrees)
      sin(degrees)
    end

    def cos_d(degrees)
      cos(degrees)
    end

    def sin_r(radians)
      Math.sin(radians)
    end

    def cos_r(radians)
      Math.cos(radians)
    end

    def tc
      Kernel.tick_count
    end

    # The scene becomes w by h, scaled (by default as large as fits the
    # grid) and centred on the grid. The size is kept for later ticks.
    def scene!(w = 1280, h = 720, scale = nil)
      grid = $args.grid
      ts = __tweetcart_state__
      ts[:scene_w] = w
      ts[:scene_h] = h
      target = $args.outputs[:scene]
      target.w = w
      target.h = h
      scale ||= [grid.w / w, grid.h / h].min
      sprite = __tweetcart_scene_sprite__
      sprite[:w] = w * scale
      sprite[:h] = h * scale
      sprite[:x] = grid.left + (grid.w - sprite[:w]) / 2
      sprite[:y] = grid.bottom + (grid.h - sprite[:h]) / 2
      sprite
    end

    def pal
      $tweetcart_palette ||= create_tweetcart_palette
    end

    def create_tweetcart_palette
      PALETTE.map { |c| c.dup }
    end

    private

    def __tweetcart_state__
      __tweetcart_state_entry__(:tweetcart_state) { { pallet_number: 0, render_method: :scene } }
    end

    def __tweetcart_scene_sprite__
      __tweetcart_state_entry__(:tweet_scene) { { x: 0, y: 0, w: 1280, h: 720, path: :scene } }
    end

    # args.state is an entity, or a Hash when the game's boot made it one.
    def __tweetcart_state_entry__(name)
      state = $args.state
      if state.is_a?(Hash)
        state[name] ||= yield
      else
        state.__send__(name) || state.__send__(:"#{name}=", yield)
      end
    end

    def __tweetcart_colour__(colour, params)
      raise __tweetcart_render_error__(params) unless colour.is_a?(Array)

      r = colour[0] || 255
      g = colour[1] || r
      b = colour[2] || g
      [r, g, b, colour[3] || 255]
    end

    def __tweetcart_render_error__(params)
      "I don't know how to render #{params} with reasonable defaults."
    end

    # The palette colour as the pixel array stores it: 0xAABBGGRR.
    def __tweetcart_pixel__(index)
      c = pal[index.to_i] || pal[0]
      0xFF000000 | ((c[2].to_i & 0xFF) << 16) | ((c[1].to_i & 0xFF) << 8) | (c[0].to_i & 0xFF)
    end

    def __tweetcart_tick__(args, block)
      ts = __tweetcart_state__
      target = args.outputs[:scene]
      target.transient!
      target.w = ts[:scene_w] || SCENE_W
      target.h = ts[:scene_h] || SCENE_H
      target.background_color = [0, 0, 0, 0]
      scene = __tweetcart_scene_sprite__
      pal

      block.call(args) if block

      method = ts[:render_method]
      case method
      when :scene
        args.outputs.sprites << scene
      when :pixels
        # After the block: the fill is what the pixel array shows.
        pixels = args.pixel_array(:pixels)
        pixels.w = PIXELS_W
        pixels.h = PIXELS_H
        pixels.pixels = Array.new(PIXELS_W * PIXELS_H, __tweetcart_pixel__(ts[:pallet_number]))
        args.outputs.primitives << { x: 0, y: 0, w: 1280, h: 720, path: :pixels, primitive_marker: :sprite }
      else
        raise "I don't know how to process $args.state.tweetcart_state with value #{method}"
      end
      nil
    end
  end
end

# The helpers sit in front of Object for the top-level object, so a
# top-level method a game defines itself would be hidden behind one of the
# same name (a game's own `color`, say): the helper gives way to it.
class Object
  def self.method_added(name)
    return unless equal?(Object)

    helpers = FWX::Tweetcart
    helpers.__send__(:remove_method, name) if helpers.method_defined?(name)
  end
end

$top_level.extend(FWX::Tweetcart)
