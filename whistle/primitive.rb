# Array primitives: an Array becomes a solid, sprite, label, line or border by
# having the kind's modules included into its own singleton class, and is
# then read by position ([x, y, w, h, path, angle, a, r, g, b] for a sprite).
# Marking happens in place (it may flatten the Array) and is never undone.
# Every Array includes ConversionCapabilities, whose accessors mark a plain
# Array with the kind that owns the name and forward the call to it.

# Values that serializers and the outputs keep as they are: a copy of one
# is the value itself.
module ValueType
  def copy
    self
  end
end

[String, Symbol, Numeric, Integer, Float, TrueClass, FalseClass].each do |c|
  c.send(:include, ValueType) unless c.include?(ValueType)
end

# Anything that is not a primitive answers nil; Hashes answer from their keys
# (whistle/hash.rb), marked Arrays from their kind.
class Object
  def primitive_marker
    nil
  end
end

module FWX
  # Where the Geometry functions land; included here so a marked Array
  # answers them with its own x, y, w and h.
  module Geometry
  end

  module Primitive
    # Texts of the messages; built where they are raised.
    module Messages
      def self.class_hierarchy(o)
        return o.better_class_hierarchy_information if o.respond_to?(:better_class_hierarchy_information)

        # Anonymous singleton classes and the engine's own modules tell a
        # game developer nothing.
        list = o.singleton_class.ancestors.reject do |m|
          n = m.name
          n.nil? || ['FWX::', 'Deprecated', 'Kernel', 'Object', 'BasicObject'].any? { |p| n.include?(p) }
        end
        ([o.class] + list).uniq
      end

      def self.primitive_contract(kind)
        if FWX.const_defined?(:Help) && FWX::Help.respond_to?(:primitive_contract)
          return FWX::Help.primitive_contract(kind)
        end

        case kind
        when :sprite then '- x, y, w, h, path'
        when :label then '- x, y, text'
        when :line then '- x, y, x2, y2'
        else '- x, y, w, h'
        end
      end

      def self.important_once(key, text)
        if Kernel.respond_to?(:log_once_important, true)
          Kernel.send(:log_once_important, key, text)
          return nil
        end
        $fwx_primitive_logged_once ||= {}
        return nil if $fwx_primitive_logged_once[key]

        $fwx_primitive_logged_once[key] = true
        # Level 2147483646 is the log's "important" level.
        if $fwx && $fwx.respond_to?(:ffi_misc) && $fwx.ffi_misc
          $fwx.ffi_misc.log(nil, 2147483646, text)
        else
          puts text
        end
        nil
      end

      def self.triangle(name)
        "* ERROR: ~Array##{name}~ is not supported, use a ~Hash~.\n" \
        "~Arrays~ do not support the ability to be interacted with as if it were a triangle. Use a ~Hash~ instead.\n" \
        "\n" \
        "Example:\n" \
        "#+begin_src\n" \
        "def tick args\n" \
        "  args.outputs.solids << {\n" \
        "    x: 0,\n" \
        "    y: 0,\n" \
        "    x2: 100,\n" \
        "    y2: 100,\n" \
        "    x3: 200,\n" \
        "    y3: 0,\n" \
        "    r: 255,\n" \
        "    g: 0,\n" \
        "    b: 0\n" \
        "  }\n" \
        "\n" \
        "  args.outputs.sprites << {\n" \
        "    x: 200,\n" \
        "    y: 200,\n" \
        "    x2: 300,\n" \
        "    y2: 300,\n" \
        "    x3: 400,\n" \
        "    y3: 200,\n" \
        "    source_x: 0,\n" \
        "    source_y: 0,\n" \
        "    source_x2: 40,\n" \
        "    source_y2: 80,\n" \
        "    source_x3: 80,\n" \
        "    source_y3: 0,\n" \
        "    path: \"sprites/square/blue.png\"\n" \
        "  }\n" \
        "end\n" \
        "#+end_src\n"
      end

      def self.no_enums
        "* ERROR:\n" \
        "It doesn't look like this label is structured in such a way that allows for text_size.\n" \
        "\n"
      end
    end

    # Reader and writer of one element.
    def self.positional(mod, name, index)
      mod.send(:define_method, name) { self[index] }
      mod.send(:define_method, "#{name}=") { |v| self[index] = v }
    end

    # A width or height: 0 for a missing (nil or false) element.
    def self.dimension(mod, name, index)
      mod.send(:define_method, name) { self[index] || 0 }
      mod.send(:define_method, "#{name}=") { |v| self[index] = v }
    end

    module Common
      def primitive_marker
        :pending
      end

      def merge(*hashes)
        h = to_hash
        hashes.each { |o| h = h.merge(o) }
        marker = primitive_marker
        # The Hash takes the Array's kind, as a Hash kind method marks it.
        h[:primitive_marker] = marker if [:solid, :sprite, :label, :line, :border].include?(marker)
        h
      end
    end

    module Point
      include FWX::Geometry

      Primitive.positional(self, :x, 0)
      Primitive.positional(self, :y, 1)
      Primitive.positional(self, :x1, 0)
      Primitive.positional(self, :y1, 1)

      def z
        0
      end

      def z=(_value)
        nil
      end

      def z1
        0
      end

      def z1=(_value)
        nil
      end

      def left
        x
      end

      def bottom
        y
      end

      def right
        x + w
      end

      def top
        y + h
      end

      def point
        [self[0], self[1]]
      end

      def to_hash
        { x: x, y: y, z: 0, w: 0, h: 0, primitive_marker: :point }
      end

      def associate(opts = nil)
        h = to_hash
        h = h.merge(opts) if opts
        yield h if block_given?
        h
      end
    end

    module RectDeprecated
      def w_half
        raise 'rect.w_half has been deprecated. Use rect.w.half instead.'
      end

      def width_half
        raise 'rect.width_half has been deprecated. Use rect.w.half instead.'
      end

      def h_half
        raise 'rect.h_half has been deprecated. Use rect.h.half instead.'
      end

      def height_half
        raise 'rect.height_half has been deprecated. Use rect.h.half instead.'
      end
    end

    module Rect
      include RectDeprecated

      Primitive.dimension(self, :w, 2)
      Primitive.dimension(self, :h, 3)

      # Callers mean the rectangle's own size.
      def width
        w
      end

      def height
        h
      end

      def x2
        right
      end

      def y2
        top
      end

      def rect
        [self[0], self[1], self[2], self[3]].mark_as_rect!
      end

      def to_hash
        { x: x, y: y, w: w, h: h, primitive_marker: :rect }
      end

      def center_inside_rect(*args)
        other = args[0]
        ox, oy, ow, oh = if other.is_a?(Array)
                           [other[0], other[1], other[2], other[3]]
                         elsif other.is_a?(Hash)
                           [other.x, other.y, other.w, other.h]
                         else
                           [args[0], args[1], args[2], args[3]]
                         end
        [self[0] + ox + ow / 2 - self[2] / 2, self[1] + oy + oh / 2 - self[3] / 2, self[2], self[3]] + (self[4..-1] || [])
      rescue Exception => e
        __rect_reraise__(e, :center_inside_rect, *args)
      end

      def rect_shift_right(n)
        [x + n, y, w, h, self[4..-1] || []]
      rescue Exception => e
        __rect_reraise__(e, :rect_shift_right, n)
      end

      def rect_shift_left(n)
        rect_shift_right(-n)
      rescue Exception => e
        __rect_reraise__(e, :rect_shift_left, n)
      end

      def rect_shift_up(n)
        [x, y + n, w, h, self[4..-1] || []]
      rescue Exception => e
        __rect_reraise__(e, :rect_shift_up, n)
      end

      def rect_shift_down(n)
        rect_shift_up(-n)
      rescue Exception => e
        __rect_reraise__(e, :rect_shift_down, n)
      end

      def rect_shift(*args)
        flat = args.flatten
        rect_shift_right(flat[0]).rect_shift_up(flat[1])
      rescue Exception => e
        __rect_reraise__(e, :rect_shift, *args)
      end

      def shift_rect(*args)
        rect_shift(*args)
      end

      private

      def __rect_reraise__(e, name, *args)
        raise_immediately(e, name, *args)
      end
    end

    module Determined
    end

    # Colours of solids, borders and lines: elements 4 to 7, unless element 4
    # is a sprite's path, when they read as opaque black.
    module Color
      def looks_like_a_sprite?
        self[4].is_a?(String)
      end

      def r
        looks_like_a_sprite? ? 0 : self[4]
      end

      def g
        looks_like_a_sprite? ? 0 : self[5]
      end

      def b
        looks_like_a_sprite? ? 0 : self[6]
      end

      def a
        looks_like_a_sprite? ? 255 : self[7]
      end

      def r=(v)
        self[4] = v
      end

      def g=(v)
        self[5] = v
      end

      def b=(v)
        self[6] = v
      end

      def a=(v)
        self[7] = v
      end
    end

    # Every accessor of a triangle refuses: Arrays cannot be triangles.
    module Triangle
      NAMES = [:x, :y, :x2, :y2, :x3, :y3, :w, :h, :r, :g, :b, :a, :r2, :g2, :b2, :a2, :r3, :g3, :b3, :a3,
               :path, :source_x, :source_y, :source_x2, :source_y2, :source_x3, :source_y3, :blendmode_enum].freeze

      def primitive_marker
        :triangle
      end

      NAMES.each do |name|
        define_method(name) { __raise_triangle_primitive_not_supported__(name) }
        setter = "#{name}=".to_sym
        define_method(setter) { |_v| __raise_triangle_primitive_not_supported__(setter) }
      end

      def to_hash
        __raise_triangle_primitive_not_supported__(:to_hash)
      end
    end

    module SolidLayout
      Primitive.positional(self, :blendmode_enum, 8)
      Primitive.positional(self, :anchor_x, 9)
      Primitive.positional(self, :anchor_y, 10)

      def to_hash
        { x: x, y: y, z: z, w: w, h: h, r: r, g: g, b: b, a: a, blendmode_enum: blendmode_enum,
          anchor_x: anchor_x, anchor_y: anchor_y, primitive_marker: primitive_marker }
      end
    end

    module Solid
      include SolidLayout

      def primitive_marker
        :solid
      end
    end

    module Border
      include SolidLayout

      def primitive_marker
        :border
      end
    end

    module Label
      # Only the length tells whether the size and alignment enums are stored.
      def defines_enums?
        n = length
        return nil if n == 3
        return false if n < 3 || n == 6 || n == 7

        true
      end

      Primitive.positional(self, :text, 2)
      Primitive.positional(self, :font, 9)
      Primitive.positional(self, :vertical_alignment_enum, 10)
      Primitive.positional(self, :blendmode_enum, 11)
      Primitive.positional(self, :anchor_x, 12)
      Primitive.positional(self, :anchor_y, 13)

      def primitive_marker
        :label
      end

      def size_enum
        defines_enums? ? self[3] : 0
      end

      def alignment_enum
        defines_enums? ? self[4] : 0
      end

      def size_enum=(v)
        raise Messages.no_enums unless defines_enums?

        self[3] = v
      end

      def alignment_enum=(v)
        raise Messages.no_enums unless defines_enums?

        self[4] = v
      end

      [[:r, 5, 3], [:g, 6, 4], [:b, 7, 5], [:a, 8, 6]].each do |name, with_enums, without|
        define_method(name) { self[defines_enums? ? with_enums : without] }
        define_method("#{name}=") { |v| self[defines_enums? ? with_enums : without] = v }
      end

      def w
        raise 'Labels do not support :w.'
      end

      def h
        raise 'Labels do not support :h.'
      end

      def to_hash
        { x: x, y: y, z: z, text: text, size_enum: size_enum, alignment_enum: alignment_enum, r: r, g: g, b: b,
          font: font, vertical_alignment_enum: vertical_alignment_enum, anchor_x: anchor_x, anchor_y: anchor_y,
          primitive_marker: :label, blendmode_enum: blendmode_enum }
      end
    end

    module Line
      Primitive.positional(self, :x2, 2)
      Primitive.positional(self, :y2, 3)
      Primitive.positional(self, :blendmode_enum, 8)

      def primitive_marker
        :line
      end

      def w
        nil
      end

      def h
        nil
      end

      def to_hash
        { x: x, y: y, x2: x2, y2: y2, z: z, r: r, g: g, b: b, a: a, primitive_marker: :line,
          blendmode_enum: blendmode_enum }
      end
    end

    module Sprite
      [:path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h, :flip_horizontally, :flip_vertically,
       :angle_anchor_x, :angle_anchor_y, :source_x, :source_y, :source_w, :source_h, :blendmode_enum,
       :anchor_x, :anchor_y].each_with_index do |name, i|
        Primitive.positional(self, name, i + 4)
      end

      def primitive_marker
        :sprite
      end

      def angle_x
        0
      end

      def angle_x=(_v)
        nil
      end

      def angle_y
        0
      end

      def angle_y=(_v)
        nil
      end

      def to_hash
        { x: x, y: y, w: w, h: h, z: z, path: path, angle: angle, a: a, r: r, g: g, b: b,
          tile_x: tile_x, tile_y: tile_y, tile_w: tile_w, tile_h: tile_h,
          flip_horizontally: flip_horizontally, flip_vertically: flip_vertically,
          angle_anchor_x: angle_anchor_x, angle_anchor_y: angle_anchor_y,
          source_x: source_x, source_y: source_y, source_w: source_w, source_h: source_h,
          primitive_marker: :sprite, blendmode_enum: blendmode_enum, angle_x: angle_x, angle_y: angle_y,
          anchor_x: anchor_x, anchor_y: anchor_y }
      end
    end

    # Included into every Array (at the end of this file).
    # In the order the error texts list them.
    KINDS = [:solid, :label, :sprite, :line, :border].freeze

    # The names a plain Array answers by marking itself with the kind that
    # owns them; the marked Array then answers them itself.
    FORWARDS = {
      mark_as_point!: [:x, :x=, :y, :y=, :z, :z=, :left, :bottom, :angle_given_point, :angle_to, :angle_from],
      mark_as_rect!: [:w, :w=, :h, :h=, :width, :height, :rect, :right, :top, :inside_rect?, :intersects_rect?,
                      :intersect_rect?, :scale_rect, :scale_rect_extended, :center_inside_rect, :shift_rect,
                      :rect_shift, :rect_shift_right, :rect_shift_left, :rect_shift_up, :rect_shift_down,
                      :anchor_rect, :w_half, :width_half, :h_half, :height_half],
      mark_as_line!: [:x1, :x1=, :y1, :y1=, :x2, :y2],
      mark_as_label!: [:text, :text=],
      mark_as_sprite!: [:path, :path=, :angle, :angle=, :angle_x, :angle_x=, :angle_y, :angle_y=],
      mark_as_triangle!: [:x3, :x3=, :y3, :y3=, :source_x2, :source_x2=, :source_y2, :source_y2=,
                          :source_x3, :source_x3=, :source_y3, :source_y3=]
    }.freeze

    # These answer constants, so a frozen Array may report as Ruby would.
    FROZEN_PASS = [:z, :z=, :angle_x, :angle_x=, :angle_y, :angle_y=].freeze

    module ConversionCapabilities

      FORWARDS.each do |mark, names|
        names.each do |name|
          define_method(name) { |*args, &block| __forward_marked__(mark, name, args, block) }
        end
      end

      def mark_as_primitive!(mod)
        singleton_class.send(:include, mod) unless is_a?(mod)
        self
      end

      def mark_as_common!
        raise __array_primitives_refused__ if $disable_array_primitives
        return self if is_a?(Common)
        raise FrozenError, "can't modify frozen Array: #{self}" if frozen?

        __report_array_primitive__ if $warn_array_primitives
        __flatten_inner_arrays_and_hashes__!
        mark_as_primitive!(Common)
      end

      def mark_as_point!
        mark_as_common!
        mark_as_primitive!(Point)
      end

      def mark_as_rect!
        mark_as_point!
        mark_as_primitive!(Rect)
      end

      def mark_as_solid!
        mark_as_rect!
        mark_as_primitive!(Solid)
        mark_as_primitive!(Color)
      end

      def mark_as_border!
        mark_as_rect!
        mark_as_primitive!(Border)
        mark_as_primitive!(Color)
      end

      def mark_as_line!
        mark_as_point!
        mark_as_primitive!(Line)
        mark_as_primitive!(Color)
      end

      def mark_as_label!
        mark_as_point!
        mark_as_primitive!(Label)
      end

      def mark_as_sprite!
        mark_as_rect!
        mark_as_primitive!(Sprite)
      end

      def mark_as_triangle!
        mark_as_common!
        mark_as_primitive!(Triangle)
      end

      # primitives, reserved and debug take only Arrays that already have a
      # kind: guessing one is no longer done.
      def mark_assert!
        marker = primitive_marker
        return nil if marker && marker != :pending

        if self[0].is_a?(Symbol)
          pairs = [:solid, :sprite, :label, :line, :border].map do |k|
            "[\":#{k}\", \"remove the symbol and call the .#{k} method on the array.\"]"
          end
          __set_console_command__("$fwx.grep_source #{pairs.join(', ')}".split(' ').join(' '))
          rest = self[1..-1]
          raise "* ERROR:\n" \
                "Cannot add #{self} to outputs.(primitives|debug|reserved).\n" \
                "\n" \
                "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n" \
                "\n" +
                KINDS.map { |k| "#{rest}.#{k}\n" }.join + "\n"
        end

        __set_console_command__('$fwx.grep_source [".primitives", "you may need to call one of the methods above on this line."]')
        raise "* ERROR:\n" \
              "Cannot add #{self} to outputs.(primitives|debug|reserved).\n" \
              "\n" \
              "Auto-guessing the primitive has been deprecated. You need to mark #{self} explicitly as a primitive. To do so, do one of the following:\n" \
              "\n" +
              KINDS.map { |k| "#{self}.#{k}\n" }.join + "\n"
      end

      def point
        mark_as_point!
        self
      end

      [[:solid, :mark_as_solid!], [:sprite, :mark_as_sprite!], [:label, :mark_as_label!],
       [:line, :mark_as_line!], [:border, :mark_as_border!]].each do |kind, mark|
        define_method(kind) do
          begin
            send(mark)
          rescue FrozenError
            raise_frozen!(mark, kind)
          end
          self
        end
      end

      # The kind cannot be guessed from these names.
      def a
        raise_ambigous!(:a)
      end

      def a=(_v)
        raise_ambigous!(:a=)
      end

      def to_hash
        raise_ambigous!(:to_hash)
      end

      def associate(*_args)
        raise_ambigous!(:associate)
      end

      # List conversion: the receiver's elements become primitives of one kind.
      [[:sprites, :mark_as_sprite!, :sprite], [:solids, :mark_as_solid!, :solid],
       [:labels, :mark_as_label!, :label], [:borders, :mark_as_border!, :border],
       [:lines, :mark_as_line!, :line]].each do |name, mark, kind|
        define_method(name) do
          begin
            copy = dup
            clear
            outputs_add_dwim(copy, mark, kind)
          rescue FrozenError
            raise_frozen!(mark, name)
          end
          self
        end
      end

      def outputs_resolve_collection(o)
        return nil if o.nil? || o == false || o.is_a?(ValueType)
        return (o.empty? ? nil : o) if o.is_a?(Array)
        return o if o.is_a?(Hash) || o.is_a?(Struct)

        if o.is_a?(Enumerable)
          a = o.to_a
          return a.empty? ? nil : a
        end
        o
      end

      def outputs_resolved?(o)
        return true if o.is_a?(Hash) || o.is_a?(FWX::OpenEntity) || o.is_a?(Struct) || o.respond_to?(:draw_override)

        marker = o.primitive_marker
        marker && marker != :pending ? true : false
      end

      def outputs_mark!(o, mark, kind)
        return nil if outputs_resolved?(o)

        o.send(mark)
        raise "Primitive conversion failed.\n" if o.primitive_marker != kind

        nil
      end

      def outputs_add_dwim(o, mark, kind)
        element = o
        begin
          o = outputs_resolve_collection(o)
          return self if o.nil?

          if outputs_resolved?(o)
            push(o)
          elsif o.is_a?(Enumerable) && o.all? { |e| e.primitive_marker }
            o.each { |e| outputs_mark!(e, mark, kind) }
            concat(o)
          elsif o.is_a?(Enumerable) && (o.any? { |e| e.is_a?(ValueType) } || __three_numerics__?(o[1]))
            outputs_mark!(o, mark, kind)
            push(o)
          elsif o.is_a?(Enumerable)
            o.each { |e| outputs_add_dwim(e, mark, kind) }
          else
            push(o)
          end
        rescue FrozenError
          raise
        rescue Exception => e
          # An inner element already named itself.
          raise e if e.message.start_with?("* ERROR:\nArray##{kind}s\n")

          raise e.class, "* ERROR:\n" \
                         "Array##{kind}s\n" \
                         "Failed to convert #{Messages.class_hierarchy(element)} to a primitive.\n" \
                         "\n" \
                         "A primitive must respond to :primitive_marker, and then subsequently\n" \
                         "respond to  ALL the methods required for that specific marker:\n" \
                         "\n" \
                         "#{Messages.primitive_contract(kind)}\n" \
                         "\n" \
                         "#{e}\n"
        end
        self
      end

      def raise_frozen!(mark, name)
        raise FrozenError, "* ERROR:\n" \
                           "The primitive function ~#{name}~ was invoked on array #{self}, which\n" \
                           "required the invocation of ~#{mark}~ (this function dynamically\n" \
                           "adds the ~#{name}~ helper function). This invocation failed because\n" \
                           "the array is frozen (at some point before this exception, ~Array#freeze~\n" \
                           "was invoked on this ~Array~ instance).\n" \
                           "\n" \
                           "Here's how you can resolve this issue:\n" \
                           "\n" \
                           "- Call ~#{mark}~ before freezing the array.\n" \
                           "\n" \
                           "OR\n" \
                           "\n" \
                           "- Convert the array to a ~Hash~ (primitive functions are not dynamically\n" \
                           "  added to ~Hash~ and can safely be frozen).\n"
      end

      def raise_ambigous!(name)
        text = "* ERROR:\n" \
               "The invocation of :#{name} is ambiguous on #{self} #{Messages.class_hierarchy(self)}.\n" \
               "\n" \
               "You need first tell me what kind of primitive you're trying to create:\n" \
               "\n"
        KINDS.each { |k| text += "self.#{k}.#{name}\n" }
        text += "self.rect.#{name}\nself.point.#{name}\n" if name == :to_hash
        raise text + "\n"
      end

      def __raise_triangle_primitive_not_supported__(name)
        raise Messages.triangle(name)
      end

      def __flatten_inner_arrays_and_hashes__!
        had_hash = false
        length.times do |i|
          e = self[i]
          next unless e.is_a?(Hash)

          had_hash = true
          self[i] = e.values
        end
        if had_hash
          stack = __caller_lines__ || []
          Messages.important_once(:array_primitive_contains_hashes,
                                "* IMPORTANT: Array primitive that contains hashes was detected.\n" \
                                "This can cause performance issues. Please consider changing this primitive\n" \
                                "to a Hash in its entirety.\n" \
                                "** Backtrace:\n" +
                                stack.join("\n") + "\n" \
                                "\n" \
                                "NOTE: You can put ~$fwx.warn_array_primitives!~ at the bottom of =app/main.rb=\n" \
                                "to perform a full audit of your codebase.\n")
        end
        flatten!
        self
      end

      private

      def __forward_marked__(mark, name, args, block)
        begin
          send(mark)
        rescue FrozenError => e
          raise e if FROZEN_PASS.include?(name)

          raise_frozen!(mark, name)
        end
        # A name no kind module answers would come back here for ever.
        if method(name).owner == ConversionCapabilities
          raise NoMethodError, "undefined method '#{name}' for #{self} (#{primitive_marker})"
        end

        begin
          send(name, *args, &block)
        rescue FrozenError => e
          raise e if FROZEN_PASS.include?(name)

          raise_frozen!(mark, name)
        end
      end

      def __three_numerics__?(e)
        e.is_a?(Array) && e.length == 3 && e.all? { |v| v.is_a?(Numeric) }
      end

      # The stack from the game's own call on, without the marking itself.
      def __caller_lines__
        c = caller
        return nil unless c.is_a?(Array)

        c = c.reject { |line| line.to_s.include?('whistle/primitive.rb') }
        c.empty? ? nil : c
      rescue Exception
        nil
      end

      # Each call site is reported once, until the lookup is reset.
      def __report_array_primitive__
        stack = __caller_lines__
        return if stack.nil?

        $warn_array_primitives_caller_lookup = {} if $warn_array_primitives_caller_lookup.nil?
        return if $warn_array_primitives_caller_lookup[stack[0]]

        puts '* ARRAY PRIMITIVE DETECTED AT:'
        puts stack.join("\n")
        $warn_array_primitives_caller_lookup[stack[0]] = stack
      end

      def __array_primitives_refused__
        "* ERROR: Usage of array primitives has been disallowed.\n" \
        "Setting ~args.state = {}~ within ~boot~ disabled the ability to create\n" \
        "array primitives (in addition to disabling nil punning/OpenEntity). Convert\n" \
        "the following to a Hash or class-based primitive:\n" \
        "#{self}\n"
      end

      def __set_console_command__(command)
        console = $fwx && $fwx.respond_to?(:console) ? $fwx.console : nil
        console.set_command(command) if console && console.respond_to?(:set_command)
      end
    end
  end
end

class Array
  include FWX::Primitive::ConversionCapabilities
end
