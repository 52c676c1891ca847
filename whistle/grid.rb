# The game's logical canvas (args.grid): its origin, edges and centre, the
# same in render pixels, the whole-screen ("allscreen") area around a
# letterboxed canvas, the window's scales, orientation and letterbox. The
# window values come from the size notice (runtime/c_bridge.rb); the
# constant Grid forwards to $grid. Simulation thread only.

module FWX
  # The constants Grid and Layout forward to the object a global holds
  # (`__forward_object__`): any name it, or its class, answers becomes a
  # forward at its first use. Keywords are passed on as keywords (our
  # interpreter would hand them on as a trailing Hash).
  module ForwardsToGlobal
    def method_missing(name, *args, **kw, &block)
      target = __forward_target__(name)
      return super unless target

      define_singleton_method(name) do |*a, **k, &b|
        receiver = target == :instance ? __forward_object__ : __forward_object__.class
        k.empty? ? receiver.send(name, *a, &b) : receiver.send(name, *a, **k, &b)
      end
      kw.empty? ? send(name, *args, &block) : send(name, *args, **kw, &block)
    end

    def respond_to_missing?(name, include_private = false)
      !__forward_target__(name).nil? || super
    end

    def __forward_target__(name)
      object = __forward_object__
      return nil unless object
      return :instance if object.respond_to?(name)
      return :class if object.class != self && object.class.respond_to?(name)

      nil
    end
  end
end

# Old grid names that still work: each forwards to its new name after a
# warning logged once.
module FWX
  module GridDeprecated
    # old => [new, alternative or nil]
    RENAMED = {
      name: [:origin_name, nil],
      hd_left: [:allscreen_left, nil],
      hd_right: [:allscreen_right, nil],
      hd_bottom: [:allscreen_bottom, nil],
      hd_top: [:allscreen_top, nil],
      hd_w: [:allscreen_w, nil],
      hd_width: [:allscreen_w, nil],
      allscreen_width: [:allscreen_w, nil],
      hd_h: [:allscreen_h, nil],
      hd_height: [:allscreen_h, nil],
      allscreen_height: [:allscreen_h, nil],
      hd_offset_x: [:allscreen_offset_x, nil],
      hd_offset_y: [:allscreen_offset_y, nil],
      native_h: [:h_px, :h_pixels],
      native_height: [:h_px, :h_pixels],
      render_height: [:h_px, :h_pixels],
      native_w: [:w_px, :w_pixels],
      native_width: [:w_px, :w_pixels],
      render_width: [:w_px, :w_pixels],
      render_scale_enum: [:texture_scale_enum, nil],
      native_scale_enum: [:texture_scale_enum, nil],
      window_h: [:h_pt, :h_points],
      window_height: [:h_pt, :h_points],
      window_w: [:w_pt, :w_points],
      window_width: [:w_pt, :w_points]
    }.freeze

    def self.__define_forward__(old, new, alternative, verb)
      [[old, new], [:"#{old}=", :"#{new}="]].each do |from, to|
        define_method(from) do |*args, &block|
          __grid_deprecation_log__(from, to, alternative, verb)
          send(to, *args, &block)
        end
      end
    end

    # A name replaced by another.
    def self.renamed(old, new, alternative = nil)
      __define_forward__(old, new, alternative, 'has been renamed')
    end

    # A name kept only for old games.
    def self.deprecated(old, new, alternative = nil)
      __define_forward__(old, new, alternative, 'is deprecated')
    end

    RENAMED.each { |old, (new, alternative)| renamed(old, new, alternative) }

    def __grid_deprecation_log__(old, new, alternative, verb)
      text = "* WARNING: ~Grid##{old}~ #{verb}. Use ~Grid##{new}~ instead"
      text += " (or ~Grid##{alternative}~)" if alternative
      text += "."
      kaller = caller
      text += "\n" + kaller.join("\n") if kaller.is_a?(Array) && !kaller.empty?
      log_once_important(self.class, old, text)
    end
  end

  # The help texts of the grid (FWX::Grid.docs).
  module GridDocs
    def docs_method_sort_order
      %i[docs_class docs_origin docs_rect docs_orientation]
    end

    def docs_class
      <<~'DOCS'
        * FWX::Grid
        ~args.grid~ describes the canvas: its size in logical units (1280 by 720 in landscape), its
        edges and where the origin is.
        #+begin_src ruby
          def tick args
            args.outputs.labels << { x: args.grid.w_half, y: args.grid.h_half, text: "middle",
                                     alignment_enum: 1 }
          end
        #+end_src
      DOCS
    end

    def docs_origin
      <<~'DOCS'
        * ~origin_bottom_left!~ and ~origin_center!~
        Moves the origin of every coordinate: the bottom left corner (the default) or the centre of
        the canvas.
        #+begin_src ruby
          def tick args
            args.grid.origin_center!
            args.outputs.solids << { x: -16, y: -16, w: 32, h: 32 }   # in the middle
          end
        #+end_src
      DOCS
    end

    def docs_rect
      <<~'DOCS'
        * ~rect~
        The canvas as a rectangle with ~x~, ~y~, ~w~ and ~h~.
        #+begin_src ruby
          def tick args
            args.outputs.borders << args.grid.rect
          end
        #+end_src
      DOCS
    end

    def docs_orientation
      <<~'DOCS'
        * ~orientation~, ~landscape?~ and ~portrait?~
        The orientation the game runs in, from ~orientation~ in =metadata/game_metadata.txt=.
        #+begin_src ruby
          def tick args
            args.state.columns = args.grid.portrait? ? 6 : 12
          end
        #+end_src
      DOCS
    end
  end

  class Grid
    include FWX::Serialize
    include FWX::GridDeprecated
    extend Docs if Object.const_defined?(:Docs)
    extend GridDocs

    # The renderer's y axis points down.
    SCREEN_Y_DIRECTION = -1.0

    attr :origin_name,
         :x, :x_px, :y, :y_px, :w, :w_px, :h, :h_px,
         :bottom, :bottom_px, :top, :top_px, :left, :left_px, :right, :right_px,
         :center_x, :center_y, :center, :origin_x, :origin_y, :render_origin_x, :render_origin_y,
         :allscreen_left, :allscreen_left_px, :allscreen_right, :allscreen_right_px,
         :allscreen_top, :allscreen_top_px, :allscreen_bottom, :allscreen_bottom_px,
         :allscreen_w, :allscreen_w_px, :allscreen_w_pt, :allscreen_h, :allscreen_h_px, :allscreen_h_pt,
         :allscreen_offset_x, :allscreen_offset_x_px, :allscreen_offset_y, :allscreen_offset_y_px,
         :native_scale, :render_scale, :texture_scale, :texture_scale_enum, :high_dpi_scale,
         :orientation_changed

    attr_accessor :ffi_draw
    attr_reader :runtime

    def initialize(runtime)
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      @orientation_changed = false
      @letterbox = false
      # Until the first size notice the render output is the canvas itself.
      @w_px = runtime.logical_width
      @h_px = runtime.logical_height
      @native_scale = 1.0
      @render_scale = 1.0
      @texture_scale = 1.0
      @texture_scale_enum = 100
      @high_dpi_scale = 1.0
      # The renderer starts bottom-left on its own (the start-up set-grid).
      __set_origin_bottom_left__
    end

    # x and y (and their pixel and allscreen forms) are the left and bottom.
    def x
      @left
    end

    def y
      @bottom
    end

    def x_px
      @left_px
    end

    def y_px
      @bottom_px
    end

    def allscreen_x
      @allscreen_left
    end

    def allscreen_y
      @allscreen_bottom
    end

    def allscreen_x_px
      @allscreen_left_px
    end

    def allscreen_y_px
      @allscreen_bottom_px
    end

    # The window in points, under the names the old window_w and window_h
    # (and their warnings) name: the whole window, as allscreen_w_pt and
    # allscreen_h_pt.
    def w_pt
      @allscreen_w_pt
    end

    def w_pt=(value)
      @allscreen_w_pt = value
    end

    def h_pt
      @allscreen_h_pt
    end

    def h_pt=(value)
      @allscreen_h_pt = value
    end

    alias w_points w_pt
    alias w_points= w_pt=
    alias h_points h_pt
    alias h_points= h_pt=

    # The other names the renamed pixel sizes' warnings offer.
    alias w_pixels w_px
    alias w_pixels= w_px=
    alias h_pixels h_px
    alias h_pixels= h_px=

    def origin_bottom_left!(force: false)
      __set_origin_bottom_left__ if !origin_bottom_left? || force
      @ffi_draw.set_grid(@render_origin_x, @render_origin_y, SCREEN_Y_DIRECTION)
      nil
    end

    def origin_center!(force: false)
      return nil if origin_center? && !force

      __set_origin_center__
      @ffi_draw.set_grid(@render_origin_x, @render_origin_y, SCREEN_Y_DIRECTION)
      nil
    end

    def origin_bottom_left?
      @origin_name == :bottom_left
    end

    def origin_center?
      @origin_name == :center
    end

    # From the render origin (its Integer zero for the bottom-left origin).
    def transform_x(x)
      @transform_origin_x + x
    end

    def untransform_x(x)
      x - @transform_origin_x
    end

    # The same formula both ways: the axis flips about the render origin.
    def transform_y(y)
      @render_origin_y - y
    end

    def untransform_y(y)
      @render_origin_y - y
    end

    def rect
      { x: @left, y: @bottom, w: @w, h: @h }
    end

    def rect_px
      { x: @left_px, y: @bottom_px, w: @w_px, h: @h_px }
    end

    def allscreen_rect
      { x: @allscreen_left, y: @allscreen_bottom, w: @allscreen_w, h: @allscreen_h }
    end

    def allscreen_rect_px
      { x: @allscreen_left_px, y: @allscreen_bottom_px, w: @allscreen_w_px, h: @allscreen_h_px }
    end

    def w_half
      @w / 2
    end

    def h_half
      @h / 2
    end

    def orientation
      @runtime.orientation
    end

    def landscape?
      orientation == :landscape
    end

    def portrait?
      orientation == :portrait
    end

    def aspect_ratio_w
      portrait? ? 9 : 16
    end

    def aspect_ratio_h
      portrait? ? 16 : 9
    end

    def letterbox?
      @letterbox
    end

    def letterbox
      @letterbox
    end

    def letterbox=(value)
      @letterbox = value
    end

    def orientation_changed?
      @orientation_changed
    end

    # Read from the metadata cvars on first use and kept once true.
    def hd?
      return true if @hd

      @hd = __cvar_true__('game_metadata.hd')
    end

    def hd
      hd?
    end

    def highdpi?
      return true if @highdpi

      @highdpi = __cvar_true__('game_metadata.highdpi')
    end

    def highdpi
      highdpi?
    end

    # The size notice's values, in the order the input bridge gives them.
    # Each unit change rounds to three decimals before the ceiling, so a
    # scale held in single precision (0.8f) gives 1024 for 1280 x 0.8, not
    # 1025.
    def __window_size_changed__(orientation_w, orientation_h, window_w, window_h, allscreen_w_px, allscreen_h_px,
                                allscreen_offset_x_px, allscreen_offset_y_px, native_scale, texture_scale_enum,
                                render_scale, high_dpi_scale)
      @allscreen_w_pt = window_w
      @allscreen_h_pt = window_h
      @native_scale = native_scale
      @render_scale = render_scale
      @high_dpi_scale = high_dpi_scale
      @texture_scale_enum = texture_scale_enum
      @texture_scale = texture_scale_enum / 100
      @allscreen_w_px = allscreen_w_px
      @allscreen_h_px = allscreen_h_px
      @allscreen_offset_x_px = allscreen_offset_x_px
      @allscreen_offset_y_px = allscreen_offset_y_px
      @w = orientation_w
      @h = orientation_h
      @w_px = __ceil3__(@w * render_scale)
      @h_px = __ceil3__(@h * render_scale)
      @allscreen_w = __ceil3__(allscreen_w_px / render_scale)
      @allscreen_h = __ceil3__(allscreen_h_px / render_scale)
      @allscreen_offset_x = __ceil3__(allscreen_offset_x_px / render_scale)
      @allscreen_offset_y = __ceil3__(allscreen_offset_y_px / render_scale)
      # The canvas and both offsets cover the whole output.
      @allscreen_offset_x += __ceil3__(allscreen_w_px / render_scale - (@w + 2 * @allscreen_offset_x))
      @allscreen_offset_y += __ceil3__(allscreen_h_px / render_scale - (@h + 2 * @allscreen_offset_y))
      @allscreen_left_px = -@allscreen_offset_x_px
      @allscreen_bottom_px = -@allscreen_offset_y_px
      @allscreen_left = -@allscreen_offset_x
      @allscreen_bottom = -@allscreen_offset_y
      @left_px = 0
      @bottom_px = 0
      @left = 0
      @bottom = 0
      if origin_center?
        half_w_px = __ceil3__(@w_px / 2)
        half_h_px = __ceil3__(@h_px / 2)
        half_w = __ceil3__(@w / 2)
        half_h = __ceil3__(@h / 2)
        @left_px -= half_w_px
        @bottom_px -= half_h_px
        @left -= half_w
        @bottom -= half_h
        @allscreen_left_px -= half_w_px
        @allscreen_bottom_px -= half_h_px
        @allscreen_left -= half_w
        @allscreen_bottom -= half_h
      end
      @right_px = @left_px + @w_px
      @top_px = @bottom_px + @h_px
      @right = @left + @w
      @top = @bottom + @h
      @allscreen_right_px = @allscreen_left_px + @allscreen_w_px
      @allscreen_top_px = @allscreen_bottom_px + @allscreen_h_px
      @allscreen_right = @allscreen_left + @allscreen_w
      @allscreen_top = @allscreen_bottom + @allscreen_h
      nil
    end

    # The forwards of the constant Grid to $grid.
    FORWARDED = [
      :origin_name, :x, :x_px, :y, :y_px, :w, :w_px, :h, :h_px,
      :bottom, :bottom_px, :top, :top_px, :left, :left_px, :right, :right_px,
      :center_x, :center_y, :center, :origin_x, :origin_y, :render_origin_x, :render_origin_y,
      :allscreen_left, :allscreen_left_px, :allscreen_right, :allscreen_right_px,
      :allscreen_top, :allscreen_top_px, :allscreen_bottom, :allscreen_bottom_px,
      :allscreen_w, :allscreen_w_px, :allscreen_w_pt, :allscreen_h, :allscreen_h_px, :allscreen_h_pt,
      :allscreen_offset_x, :allscreen_offset_x_px, :allscreen_offset_y, :allscreen_offset_y_px,
      :w_pt, :h_pt, :w_points, :h_points, :w_pixels, :h_pixels,
      :allscreen_x, :allscreen_y, :allscreen_x_px, :allscreen_y_px,
      :native_scale, :render_scale, :texture_scale, :texture_scale_enum, :high_dpi_scale,
      :w_half, :h_half, :rect, :rect_px, :allscreen_rect, :allscreen_rect_px,
      :letterbox?, :letterbox, :landscape?, :portrait?, :origin_center?, :origin_bottom_left?,
      :aspect_ratio_w, :aspect_ratio_h, :hd?, :hd, :highdpi?, :highdpi,
      :orientation, :orientation_changed, :orientation_changed?
    ].freeze

    class << self
      FWX::Grid::FORWARDED.each do |name|
        define_method(name) { $grid.send(name) }
      end

      def origin_bottom_left!(force: false)
        $grid.origin_bottom_left!(force: force)
      end

      def origin_center!(force: false)
        $grid.origin_center!(force: force)
      end

      include FWX::ForwardsToGlobal

      def __forward_object__
        $grid
      end
    end

    private

    def __cvar_true__(name)
      cvars = $cvars
      return false unless cvars

      cvar = cvars[name]
      return false unless cvar && cvar.respond_to?(:value)

      cvar.value == true
    end

    def __ceil3__(value)
      value.to_f.round(3).ceil
    end

    def __set_origin_bottom_left__
      width = @runtime.logical_width
      height = @runtime.logical_height
      @origin_name = :bottom_left
      # Integer zeros, as every size notice sets them.
      @left = 0
      @right = width
      @top = height
      @bottom = 0
      @w = width
      @h = height
      @center_x = width / 2
      @center_y = height / 2
      @center = { x: @center_x, y: @center_y }
      @origin_x = 0
      @origin_y = 0
      @render_origin_x = 0.0
      @render_origin_y = height
      # x - 0.0 would make every mouse x a Float.
      @transform_origin_x = 0
    end

    def __set_origin_center__
      width = @runtime.logical_width
      height = @runtime.logical_height
      @origin_name = :center
      @left = -width / 2
      @right = width / 2
      @top = height / 2
      @bottom = -height / 2
      @w = width
      @h = height
      @center_x = 0.0
      @center_y = 0.0
      @center = { x: 0.0, y: 0.0, w: 0, h: 0 }
      @origin_x = 0.0
      @origin_y = 0.0
      @render_origin_x = width / 2
      @render_origin_y = height / 2
      @transform_origin_x = @render_origin_x
    end
  end
end
