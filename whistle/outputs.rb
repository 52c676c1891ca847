# The outputs that the game fills each tick (args.outputs and one per render
# target): typed collections, background colour, screenshots, sounds, debug
# watch labels, and the runtime methods the native packer calls on them.
#
# What the native walk of the passes reads (keep both sides in step):
# - `runtime.passes` is the Array of passes of this tick: every render target
#   in the order it was first asked for, then `args.outputs` last.
# - Each pass answers its collection readers (`solids` ... `static_reserved`)
#   with a plain Array subclass (FWX::OutputsArray) whose elements are the
#   game's own objects: Hashes, entities, Structs, attribute objects, and
#   Arrays marked in place with a kind (they answer `primitive_marker`).
#   No element is nil or false; nothing is copied or converted on the way in.
# - `background_color` answers a new Array of three or four entries each
#   time it is read; `clear_before_render` true or false.
# - `runtime.target(p)` is a String or nil (the screen), `render_width(p)` and
#   `render_height(p)` Integers, `render_transient(p)` true or false.
module FWX
  # Kept for the collection classes' ancestry; nothing is deprecated on it yet.
  module FlatArrayDeprecated
  end

  class OutputsArray < Array
    include FlatArrayDeprecated

    # Array's own appends, for elements already accepted.
    alias __append__ push
    alias __append_all__ concat

    def mark_method
      raise 'OutputsArray is an abstract class and must be derived. mark_method must be overridden too.'
    end

    # __push__(o), also <<, is a native installed on this class at boot
    # (rubyext/outputs_ext.cpp), as it runs for every push: it adds one to
    # $perf_counter_outputs_push_count, returns self for nil or false, and
    # otherwise hands o to add_dwim (an Enumerable other than a Hash or an
    # Array as o.to_a) and returns self.

    def push(*os)
      os.each { |o| __push__(o) }
      self
    end

    # Appending a list follows the same rules as pushing each element.
    def concat(*lists)
      lists.each { |list| list.each { |o| __push__(o) } }
      self
    end

    def +(_other)
      raise "* ERROR:\n" \
            "~+~ is not supported on an outputs collection: it builds a new Array that is never drawn.\n" \
            "Use ~<<~ to add primitives (an Array of primitives adds each of them).\n"
    end

    # resolved?(o) (what is drawn as it is) and add_dwim(o) (adds o: a
    # primitive as it is, a list element by element, an Array of values as
    # one primitive of the collection's kind) are natives installed on this
    # class at boot (rubyext/outputs_ext.cpp): they run for every push.

    def array_primitive?(os)
      return true if os.last.is_a?(ValueType)
      return true if os.any? { |e| e.is_a?(ValueType) }

      second = os[1]
      return true if second.is_a?(Array) && second.length == 3 && second.all? { |e| e.is_a?(Numeric) }

      first = os[0]
      first.is_a?(Array) && first.length == 2 && first.all? { |e| e.is_a?(Numeric) }
    end

    def mark_and_id!(o)
      $perf_counter_primitive_is_array = ($perf_counter_primitive_is_array || 0) + 1 if o.is_a?(Array)
      return nil if resolved?(o)

      o.send(mark_method)
    end
  end

  class SolidsOutputsArray < OutputsArray
    def mark_method
      :mark_as_solid!
    end
  end

  class StaticSolidsOutputsArray < OutputsArray
    def mark_method
      :mark_as_solid!
    end
  end

  class SpritesOutputsArray < OutputsArray
    def mark_method
      :mark_as_sprite!
    end
  end

  class StaticSpritesOutputsArray < OutputsArray
    def mark_method
      :mark_as_sprite!
    end
  end

  class LabelsOutputsArray < OutputsArray
    def mark_method
      :mark_as_label!
    end
  end

  class StaticLabelsOutputsArray < OutputsArray
    def mark_method
      :mark_as_label!
    end
  end

  class BordersOutputsArray < OutputsArray
    def mark_method
      :mark_as_border!
    end
  end

  class StaticBordersOutputsArray < OutputsArray
    def mark_method
      :mark_as_border!
    end
  end

  class LinesOutputsArray < OutputsArray
    def mark_method
      :mark_as_line!
    end
  end

  class StaticLinesOutputsArray < OutputsArray
    def mark_method
      :mark_as_line!
    end
  end

  # Collections of mixed kinds: an Array must say its kind before it is added.
  class GenericOutputsArray < OutputsArray
    def mark_method
      :mark_assert!
    end

    def resolved?(o)
      unless o.is_a?(Array) || o.primitive_marker
        raise "* ERROR:\n#{o}\n\nI don't know how to use the above #{o.class} with SDL's FFI. Please\n" \
              "add a method on the object called ~primitive_marker~ that\n" \
              "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
              "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n\n"
      end
      super
    end
  end

  class PrimitivesOutputsArray < GenericOutputsArray
  end

  class StaticPrimitivesOutputsArray < GenericOutputsArray
  end

  # The debug overlay: Strings pushed into `debug` or `reserved` become
  # labels stacked from the top left, each over a light background.
  module WatchLabels
    @@watch_label_count = 0
    @@watch_label_column = 0
    @@watch_label_row = 0
    @@watch_label_running_y = 0
    @@watch_label_longest_text = {}
    @@watch_primitives = []
    @@watch_label_x = 0
    @@watch_label_y = 0

    def self.watch_primitives
      @@watch_primitives
    end

    def self.watch_label_count
      @@watch_label_count
    end

    # Every tick: fresh tables only when the last ones were used.
    def self.clear
      @@watch_label_count = 0
      @@watch_label_column = 0
      @@watch_label_row = 0
      @@watch_label_running_y = 0
      @@watch_label_longest_text = {} unless @@watch_label_longest_text.empty?
      @@watch_primitives = [] unless @@watch_primitives.empty?
      nil
    end

    def self.__production__
      $fwx && $fwx.respond_to?(:production?) && $fwx.production?
    end

    def self.__string_box__(string, size_enum)
      box = if $fwx && $fwx.respond_to?(:calcstringbox)
              $fwx.calcstringbox(string, size_enum)
            elsif $fwx && $fwx.respond_to?(:ffi_misc) && $fwx.ffi_misc.respond_to?(:calcstringbox)
              $fwx.ffi_misc.calcstringbox(string, size_enum, 'font.ttf')
            end
      return box if box.is_a?(Array) && box[1].is_a?(Numeric) && box[1] > 0

      # Without a font to measure with (no renderer), an estimate from the
      # pixel size (22 at size 0, two more per step) keeps the layout.
      px = 22 + 2 * (size_enum || 0)
      [string.length * px * 0.5, px]
    end

    def self.prefab(sender:, string:, label_style: nil, background_style: nil)
      ls = label_style ? label_style.dup : { size_enum: -3, anchor_y: 0 }
      if ls.key?(:size_px)
        px = ls.delete(:size_px)
        ls[:size_enum] = (px - 22).div(2) unless px.nil?
      end
      ls[:anchor_y] = 0 unless ls.key?(:anchor_y)
      bs = background_style ? background_style.dup : { path: :solid, a: 200, r: 255, g: 255, b: 255 }
      bs[:path] = :solid unless bs.key?(:primitive_marker) || bs.key?(:path)

      string = string.to_s
      w, h = __string_box__(string, ls[:size_enum] || 0)
      grid = $fwx ? $fwx.args.grid : nil
      grid_h = grid ? grid.h : 720
      grid_left = grid && grid.respond_to?(:left) ? grid.left : 0
      grid_top = grid && grid.respond_to?(:top) ? grid.top : grid_h

      @@watch_label_count += 1
      @@watch_label_row += 1
      @@watch_label_running_y += h + 4
      if @@watch_label_running_y + 10 > grid_h
        @@watch_label_column += 1
        @@watch_label_row = 1
        @@watch_label_running_y = h + 4
      end
      column = @@watch_label_column
      widest = @@watch_label_longest_text[column]
      if widest.nil? || w > widest[:w]
        @@watch_label_longest_text[column] = { text: string, w: w, style: ls }
      end
      x = grid_left + 16 * column
      column.times do |c|
        earlier = @@watch_label_longest_text[c]
        x += earlier[:w] + 2 if earlier
      end
      y = grid_top - @@watch_label_running_y
      @@watch_label_x = x
      @@watch_label_y = y

      label = ls.merge(x: x + 1, y: y, text: string, __watch_label_source__: sender.class.name)
      background = bs.merge(x: x, y: y - 2, w: w + 4, h: h + 4)
      [label, background]
    end

    def self.push(sender, string, label_style: nil, background_style: nil)
      label, background = prefab(sender: sender, string: string, label_style: label_style,
                                 background_style: background_style)
      @@watch_primitives << background
      @@watch_primitives << label
      sender.__push__(background)
      sender.__push__(label)
      nil
    end

    def watch(o, label_style: nil, background_style: nil)
      return nil if WatchLabels.__production__

      text = if o.nil?
               'nil'
             elsif o.respond_to?(:to_sf)
               o.to_sf
             else
               o.to_s
             end
      text = text.to_s
      lines = text.split("\n")
      lines << '' if text.end_with?("\n")
      lines.each do |line|
        WatchLabels.push(self, line, label_style: label_style, background_style: background_style)
      end
      nil
    end

    def watch_ivars(o, label_style: nil, background_style: nil)
      return nil if WatchLabels.__production__
      return nil unless o

      $fwx_watch_target = o
      o.instance_variables.each do |name|
        value = $fwx_watch_target.instance_variable_get(name)
        WatchLabels.push(self, "#{name}: #{value}", label_style: label_style, background_style: background_style)
      end
      $fwx_watch_target = nil
      nil
    end

    def watch_attrs(o, label_style: nil, background_style: nil)
      return nil if WatchLabels.__production__
      return nil unless o && o.class.respond_to?(:attributes)

      o.class.attributes.each do |name|
        WatchLabels.push(self, "#{name}: #{o.send(name)}", label_style: label_style,
                                                           background_style: background_style)
      end
      nil
    end

    def watch_fps(label_style: nil, background_style: nil)
      return nil if WatchLabels.__production__

      fps = $fwx.respond_to?(:current_framerate) ? $fwx.current_framerate : $fwx.current_framerate_calc
      WatchLabels.push(self, "FPS: #{fps}", label_style: label_style, background_style: background_style)
    end

    def <<(o)
      if o.is_a?(String)
        watch(o)
        return self
      end

      super
    end

    def push(*os)
      os.each { |o| self << o }
      self
    end
  end

  class ReservedOutputsArray < GenericOutputsArray
    include WatchLabels
  end

  class DebugOutputsArray < GenericOutputsArray
    include WatchLabels
  end

  class StaticReservedOutputsArray < GenericOutputsArray
  end

  class StaticDebugOutputsArray < GenericOutputsArray
  end

  # Collections are filled with <<, never replaced.
  module OutputsDeprecated
    [:solids, :sprites, :lines, :labels, :borders, :primitives, :reserved, :static_triangles, :static_solids,
     :static_sprites, :static_lines, :static_labels, :static_borders, :static_primitives,
     :static_reserved].each do |name|
      define_method("#{name}=") do |_value|
        console = $fwx && $fwx.respond_to?(:console) ? $fwx.console : nil
        console.set_command("$fwx.grep_source \"outputs.#{name} =\"") if console && console.respond_to?(:set_command)
        raise "* ERROR:\nThe #{name} property on outputs no longer supports\n" \
              "reassignment. Please use the << operator instead. Or if you need to\n" \
              "clear it use the .clear method instead.\n\n"
      end
    end

    def static_background_color
      raise "* ERROR:\nThe property outputs.static_background_color has been renamed.\n" \
            "Use outputs.background_color instead.\n\n"
    end

    def static_background_color=(_value)
      raise "* ERROR:\nThe property outputs.static_background_color= has been renamed.\n" \
            "Use outputs.background_color= instead.\n\n"
    end
  end

  # A one-shot sound pushed onto `sounds`: a path with a gain. The runtime
  # turns each into an args.audio entry at the end of the tick.
  class Sound
    include Serialize

    attr_accessor :path, :gain

    def initialize(opts = {})
      @path = opts[:path] || opts[:input]
      @gain = opts[:gain] || 1.0
    end

    def self.parse(value)
      return nil if value.nil?
      return new(path: value) if value.is_a?(String)
      return new(value) if value.is_a?(Hash)
      return value if value.is_a?(Sound)

      raise "* ERROR: I don't know how to parse #{value || '(nil)'} into a #{name}."
    end
  end

  class Outputs
    include OutputsDeprecated

    DEFAULT_BACKGROUND = [230, 230, 230, 255].freeze

    attr_accessor :target, :width, :height, :transient, :clear_before_render, :sounds
    attr_reader :args
    attr_reader :solids, :sprites, :labels, :lines, :borders, :primitives, :reserved, :debug,
                :static_solids, :static_sprites, :static_labels, :static_lines, :static_borders,
                :static_primitives, :static_reserved, :static_debug, :screenshots,
                :a11y, :a11y_processed, :a11y_notification_queue, :a11y_notification_at

    alias w width
    alias h height
    alias w= width=
    alias h= height=

    def initialize(target: nil, width: nil, height: nil, args: nil, background_color_override: nil)
      unless args.is_a?(FWX::Args)
        raise 'Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args.'
      end

      @args = args
      @target = target.nil? ? nil : target.to_s
      @width = width || __logical_width__
      @height = height || __logical_height__
      @transient = nil
      @clear_before_render = true
      __store_background__(background_color_override || DEFAULT_BACKGROUND)
      @solids = SolidsOutputsArray.new
      @sprites = SpritesOutputsArray.new
      @labels = LabelsOutputsArray.new
      @lines = LinesOutputsArray.new
      @borders = BordersOutputsArray.new
      @primitives = PrimitivesOutputsArray.new
      @reserved = ReservedOutputsArray.new
      @debug = DebugOutputsArray.new
      @static_solids = StaticSolidsOutputsArray.new
      @static_sprites = StaticSpritesOutputsArray.new
      @static_labels = StaticLabelsOutputsArray.new
      @static_lines = StaticLinesOutputsArray.new
      @static_borders = StaticBordersOutputsArray.new
      @static_primitives = StaticPrimitivesOutputsArray.new
      @static_reserved = StaticReservedOutputsArray.new
      @static_debug = StaticDebugOutputsArray.new
      @screenshots = SpritesOutputsArray.new
      @sounds = []
      @a11y = {}
      @a11y_processed = {}
      @a11y_notification_queue = []
      @a11y_notification_at = 0
    end

    def <<(o)
      @primitives << o
      self
    end

    def [](name)
      @args.render_target(name)
    end

    def render_target(name)
      @args.render_target(name)
    end

    def audio
      @args.audio
    end

    # What the packer draws the pass on: black until the game has loaded.
    def background_color
      rt = $fwx
      if rt && (rt.load_status != :ready || rt.__global_tick_count__ < 0)
        return [0, 0, 0]
      end

      c = @background_color
      [c[0] || 230, c[1] || 230, c[2] || 230, c[3] || 255]
    end

    def background_color=(value)
      return nil if value.nil? || value == false
      return nil if value == @background_color || value == @background_color_hash

      begin
        colour = value.is_a?(Hash) ? [value.r, value.g, value.b, value.a] : value
        # A copy: the game's own Array (a frozen constant, say) is left alone.
        __store_background__(colour)
      rescue Exception => e
        raise "* ERROR: Failed to set background_color for Output.\n" \
              "The ~value~ sent to\n\n  #{__background_color_property__}=\n\nlooks invalid\n\n" \
              "  #{value} (#{value.class})\n\n" \
              "~Outputs#background_color must be an ~Array~ with three or four values representing the background color's rgba. For example:\n\n" \
              "#+begin_src\n  args.outputs.background_color = [255, 0, 0] # red background\n#+end_src\n\n" \
              "#{e}\n\n"
      end
      nil
    end

    def set(background_color: nil)
      self.background_color = background_color unless background_color.nil?
      self
    end

    def transient!
      @transient = true
      self
    end

    def can_screenshot?
      $fwx.__tick_count__ > 0
    end

    # After the game's tick: the values the packer reads get their defaults.
    def tick
      @width ||= __logical_width__
      @height ||= __logical_height__
      @sounds = (@sounds || []).map { |s| FWX::Sound.parse(s) }
      @a11y ||= {}
      nil
    end

    def clear_non_static
      __store_background__(DEFAULT_BACKGROUND)
      @clear_before_render = true
      @screenshots.clear if can_screenshot?
      @labels.clear
      @sprites.clear
      @lines.clear
      @solids.clear
      @borders.clear
      @primitives.clear
      @debug.clear
      @a11y.clear
      WatchLabels.clear
      nil
    end

    def clear_non_static_reserved
      @reserved.clear
      WatchLabels.clear
      nil
    end

    def clear
      clear_non_static
      @static_solids.clear
      @static_sprites.clear
      @static_labels.clear
      @static_lines.clear
      @static_borders.clear
      @static_primitives.clear
      @static_reserved.clear
      @static_debug.clear
      nil
    end

    def reset
      clear
      @a11y.clear
      @a11y_processed.clear
      @a11y_notification_queue.clear
      @a11y_notification_at = $fwx ? $fwx.__global_tick_count__ : 0
      nil
    end

    def serialize
      result = {}
      [:solids, :sprites, :lines, :labels, :sounds, :borders, :primitives, :static_solids, :static_borders,
       :static_sprites, :static_lines, :static_labels, :static_primitives].each do |name|
        result[name] = send(name).map { |e| __serialized__(e) }
      end
      result
    end

    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end

    def watch(o, label_style: nil, background_style: nil)
      @debug.watch(o, label_style: label_style, background_style: background_style)
    end

    def watch_ivars(o, label_style: nil, background_style: nil)
      @debug.watch_ivars(o, label_style: label_style, background_style: background_style)
    end

    def watch_attrs(o, label_style: nil, background_style: nil)
      @debug.watch_attrs(o, label_style: label_style, background_style: background_style)
    end

    def watch_fps(label_style: nil, background_style: nil)
      @debug.watch_fps(label_style: label_style, background_style: background_style)
    end

    # Larger textures do not render on some mobile devices.
    def __warn_outputs_size__(size, name)
      return nil unless size.is_a?(Numeric) && size > 1600

      $fwx_outputs_size_warned ||= {}
      key = "render_target_#{@target}"
      return nil if $fwx_outputs_size_warned[key]

      $fwx_outputs_size_warned[key] = true
      text = "* WARNING: Render target size is above what Android can render.\n\n" \
             "The render target named ~#{@target}~ has a #{name} of #{size} pixels. This size is larger 1600\n" \
             "pixels and WILL NOT render on Android devices.\n"
      if respond_to?(:log_once, true)
        log_once(key.to_sym, text)
      elsif $fwx && $fwx.ffi_misc
        $fwx.ffi_misc.log(nil, 3, text)
      end
      nil
    end

    private

    def __background_color_property__
      'args.outputs.background_color'
    end

    def __store_background__(value)
      stored = value.compact
      @background_color = stored
      @background_color_hash = { r: stored[0], g: stored[1], b: stored[2], a: stored[3] }
    end

    def __logical_width__
      $fwx ? $fwx.logical_width : 1280
    end

    def __logical_height__
      $fwx ? $fwx.logical_height : 720
    end

    def __serialized__(e)
      return e.serialize if !e.is_a?(Hash) && e.respond_to?(:serialize)

      e
    end
  end

  class TopLevelOutputs < Outputs
    def render_targets
      @render_targets ||= RenderTargets.new
    end

    alias rts render_targets

    private

    # The screen's own alpha is not compared: only the colour decides
    # whether an assignment changes anything.
    def __store_background__(value)
      super
      @background_color_hash[:a] = nil
    end
  end

  # One render target's pass: drawn before the screen, its size kept in the
  # render target's data so the next tick's request starts from it.
  class RenderTargetOutputs < Outputs
    attr_reader :data

    def initialize(render_target_data: nil, **opts)
      @data = render_target_data || {}
      opts[:width] ||= @data[:w]
      opts[:height] ||= @data[:h]
      super(**opts)
      @transient = true
    end

    # The per-tick clearing sets nil: the recorded size stays.
    def width=(value)
      __warn_outputs_size__(value, 'width')
      @width = value
      @data[:w] = value unless value.nil?
    end

    def height=(value)
      __warn_outputs_size__(value, 'height')
      @height = value
      @data[:h] = value unless value.nil?
    end

    alias w= width=
    alias h= height=

    def set(w: nil, h: nil, background_color: nil, clear_before_render: nil)
      self.w = w unless w.nil?
      self.h = h unless h.nil?
      self.background_color = background_color unless background_color.nil?
      @clear_before_render = clear_before_render unless clear_before_render.nil?
      self
    end

    # A render target keeps no list of render targets of its own.
    def reset
      super
      nil
    end

    private

    def __background_color_property__
      "args.outputs[:#{@target}].background_color"
    end
  end

  # The data of each render target asked for this tick, by name.
  class RenderTargets
    include Enumerable

    attr_reader :__data__

    def initialize
      @__data__ = {}
    end

    def [](name)
      @__data__[name.to_s]
    end

    def queued?(name)
      !@__data__[name.to_s].nil?
    end

    def ready?(name)
      data = @__data__[name.to_s]
      data ? (data[:ready] || false) : false
    end

    def each(&block)
      @__data__.each(&block)
    end
  end

  # Pixels the game writes itself, uploaded as a texture every tick.
  class PixelArray
    attr_accessor :width, :height, :pixels

    alias w width
    alias h height
    alias w= width=
    alias h= height=

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end
  end

  # What the native packer asks the runtime about the passes, and the
  # per-tick emptying of the outputs.
  class Runtime
    def passes
      @args.passes
    rescue Exception => e
      __report_passes_exception__(e)
      []
    end

    def target(p)
      p.nil? ? nil : p.target
    end

    def render_width(p)
      p.nil? ? 0 : p.width
    end

    def render_height(p)
      p.nil? ? 0 : p.height
    end

    def render_transient(p)
      p.nil? ? false : p.transient
    end

    # A game slowed down keeps its last frame's primitives between the
    # ticks it skips.
    def clear_draw_primitives(p)
      p.target = nil
      p.width = nil
      p.height = nil
      p.clear_non_static if @slowmo_factor_debounce.nil?
      p.clear_non_static_reserved
      nil
    end

    def raise_conversion_for_rendering_failed(primitive, exception, marker = nil)
      raise exception.class, "* ERROR:\nFailed to convert #{primitive} for rendering (#{marker}).\n\n" \
                             "A primitive must respond to :primitive_marker, and then subsequently\n" \
                             "respond to ALL the methods required for that specific marker:\n\n" \
                             "#{FWX::Primitive::Messages.primitive_contract(marker)}\n#{exception}\n"
    end

    private

    def __report_passes_exception__(e)
      if respond_to?(:pretty_print_exception_and_export!, true)
        pretty_print_exception_and_export!(e)
      else
        puts "#{e.class}: #{e}"
      end
      @paused = true
    end
  end
end

# What a screen reader should know of the screen: args.outputs.a11y checked
# and normalised once a tick into a11y_processed, and the notifications let
# out one at a time with a pause after each so that speech can finish.
module FWX
  class Outputs
    A11Y_TRAITS = %w[label notification button].freeze
    A11Y_ELEMENT_KEYS = [:a11y_id, :a11y_text, :a11y_trait, :a11y_notification_target,
                         :a11y_notification_debounce, :a11y_created_global_at].freeze

    def tick_a11y
      t = Kernel.global_tick_count
      unless FWX.a11y_enabled?
        @a11y.clear
        return nil
      end

      entries = a11y_scrub
      @a11y_processed = {}
      entries.each do |id, entry|
        next if entry[:a11y_hidden]

        @a11y_processed[id] = __a11y_process_entry__(entry.dup)
      end

      notifications = @a11y_processed.select { |_, e| e[:a11y_trait] == 'notification' }
      if notifications.any? { |_, e| !e[:a11y_notification_target].empty? }
        # A notification that points at an element replaces the texts due.
        @a11y_notification_queue.reject! do |n|
          e = n[:a11y_entry]
          e[:a11y_trait] == 'notification' && !e[:a11y_text].empty? && __a11y_due_at__(e) <= t
        end
        @a11y_notification_at = t
      end
      notifications.each do |id, e|
        @a11y_notification_queue << { a11y_id: id, a11y_entry: e }
        @a11y_processed.delete(id)
      end

      @a11y_notification_at ||= 0
      @a11y_notification_at = t + 60 if @args.inputs.a11y[:activated]
      __a11y_release_notification__(t) if t >= @a11y_notification_at

      errors = []
      @a11y_processed.keys.each do |id|
        element = @a11y_processed[id]
        error = get_a11y_entry_error(element, id, entries[id] || element)
        next unless error

        errors << error
        @a11y_processed.delete(id)
      end
      raise errors.join("\n") if !errors.empty? && !$fwx.production?

      @a11y.clear
      nil
    end

    # The game's entries under their ids as Strings, each normalised in
    # place so the game sees what the engine made of it.
    def a11y_scrub
      @a11y.compact!
      now = Kernel.global_tick_count
      result = {}
      @a11y.each do |id, entry|
        key = id.to_s
        entry[:a11y_id] = key
        entry[:a11y_trait] = entry[:a11y_trait].to_s
        entry[:a11y_notification_target] = entry[:a11y_notification_target].to_s
        entry[:a11y_text] = entry[:a11y_text].to_s
        entry[:a11y_notification_debounce] ||= 0
        entry[:a11y_created_global_at] ||= now
        entry[:a11y_hidden] = false if entry[:a11y_hidden].nil?
        entry.delete(:w) if entry.key?(:w) && entry[:w].nil?
        entry.delete(:h) if entry.key?(:h) && entry[:h].nil?
        result[key] = entry
      end
      result
    end

    # `processed` is the element as normalised, `value` the game's entry.
    def get_a11y_entry_error(processed, key, value)
      head = "* ERROR: A11y invalid for #{key}."
      tail = "\n#{value}\n"
      if !key.is_a?(String) || key.empty?
        return "#{head} The key must be of type Symbol or String and have a length greater than zero.#{tail}"
      end

      trait = processed[:a11y_trait]
      unless A11Y_TRAITS.include?(trait)
        return "#{head} ~:a11y_trait~ must be either ~:label~, :notification, or ~:button~.#{tail}"
      end

      if trait == 'notification'
        target = processed[:a11y_notification_target].to_s
        text = processed[:a11y_text].to_s
        if target.empty? && text.empty?
          return "#{head} ~:a11y_notification_target~ must be set or ~:a11y_text~ must be set.#{tail}"
        elsif !target.empty? && !text.empty?
          return "#{head} ~:a11y_notification_target~ and ~:a11y_text~ cannot both be set.#{tail}"
        end
      end

      if trait == 'button' && (!value[:w] || !value[:h])
        return "#{head} ~:w~ and ~:h~ must be set for a ~:a11y_trait~ with value of ~:button~.#{tail}"
      end

      nil
    end

    def a11y_pending_notifications?
      return true if @a11y_processed.any? { |_, e| e[:a11y_trait] == 'notification' }

      !@a11y_notification_queue.empty?
    end

    def a11y_clear_pending_notifications!
      @a11y_notification_queue.clear
      @a11y_notification_at = Kernel.global_tick_count
      nil
    end

    private

    def __a11y_process_entry__(e)
      rect = e.slice(:x, :y, :w, :h, :anchor_x, :anchor_y)
      trait = e[:a11y_trait]
      if trait == 'notification'
        rect = { x: 0, y: 0, w: 0, h: 0 }
      else
        if trait == 'label' && !(e[:w] && e[:h])
          # Measured on the longest line; the label's y is its top.
          line = e[:a11y_text].split("\n").max_by(&:length) || ''
          w, h = FWX.calcstringbox(line, size_enum: e[:size_enum], size_px: e[:size_px], font: e[:font])
          rect[:w] = w
          rect[:h] = h
          rect[:anchor_x] ||= 0
          rect[:anchor_y] ||= 1
        end
        rect = Geometry.rect_props(rect)
      end
      A11Y_ELEMENT_KEYS.each { |k| rect[k] = e[k] }
      rect
    end

    def __a11y_due_at__(element)
      element[:a11y_created_global_at] + element[:a11y_notification_debounce]
    end

    # Lets out the queued notification due first (the earliest queued among
    # those due at the same tick) and holds the next one back meanwhile.
    def __a11y_release_notification__(t)
      index = nil
      best = nil
      @a11y_notification_queue.each_with_index do |n, i|
        due = __a11y_due_at__(n[:a11y_entry])
        next if due > t
        next if best && due >= best

        best = due
        index = i
      end
      return nil if index.nil?

      n = @a11y_notification_queue.delete_at(index)
      id = n[:a11y_id]
      e = n[:a11y_entry]
      target = e[:a11y_notification_target]
      text = e[:a11y_text]
      if !target.empty? && !@a11y_processed.key?(target)
        $fwx.send(:__notify__, "A11y Notification Warning: A11y Notification Target does not exist: #{target}. Skipping.")
        return nil
      end

      @a11y_processed[id] = e
      if !target.empty?
        @a11y_notification_at = t + 60 * 2
      elsif !text.empty?
        @a11y_notification_at = t + (60 * text.split(' ').length / 2).to_i
      end
      nil
    end
  end
end
