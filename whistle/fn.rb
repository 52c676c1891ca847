# Nil-tolerant arithmetic, array functions and the pretty printer (args.fn).
# Not the native top-level Fn that Object#fn returns: this one is FWX::Fn,
# reached as args.fn and $fn, and only has class methods.
module FWX
  # Variadic functions skip falsy values, start over on an Array argument
  # (flattened) and give nil at an infinite or NaN value. Nothing here
  # rescues: a value without the methods used raises as the interpreter does.
  class Fn
    SORT_PREFERENCE = [:Class, :type, :id, :entity_id, :x, :x2, :x3, :y, :y2, :y3, :z, :w, :h, :path, :angle,
                       :angle_x, :angle_y, :angle_anchor_x, :angle_anchor_y, :a, :flip_horizontally,
                       :flip_vertically, :anchor_x, :anchor_y, :tile_x, :tile_y, :tile_w, :tile_h, :source_x,
                       :source_x2, :source_x3, :source_y, :source_y2, :source_y3, :source_w, :source_h, :r, :g,
                       :b, :blendmode_enum].freeze

    # Classes printed as their plain text (compared exactly, not by kind).
    PLAIN_CLASSES = [String, Symbol, Integer, Float, TrueClass, FalseClass, NilClass, Class].freeze

    # Class-level names an object's method list leaves out.
    OBJECT_EXCLUDED_METHODS = [:alias_method_once, :allocate, :attr, :attr_fwx, :attr_label, :attr_line,
                               :attr_rect, :attr_sprite, :attributes, :inherited, :initialize, :superclass,
                               :to_s, :inspect].freeze

    # Collapsed when shorter than this without blanks.
    COLLAPSE_WIDTH = 80

    # Printed in place of a value already being printed further up.
    REPEAT_TEXT = '...'.freeze

    ORG_CONTAINER_HEADINGS = { array: 'Array', hash: 'Hash', entity: 'Entity' }.freeze

    class << self
      # Arithmetic ------------------------------------------------------------

      def add(*nums)
        result = 0
        i = 0
        n = nums.length
        while i < n
          v = nums[i]
          i += 1
          next unless v
          return add(*nums.flatten) if v.is_a?(Array)
          return nil if v.nan? || v.infinite?

          result += v
        end
        result
      end

      def sub(*nums)
        result = nil
        first = nil
        count = 0
        i = 0
        n = nums.length
        while i < n
          v = nums[i]
          i += 1
          next unless v
          return sub(*nums.flatten) if v.is_a?(Array)
          return nil if v.nan? || v.infinite?

          count += 1
          if result.nil?
            result = v
            first = v
          else
            result -= v
          end
        end
        return nil if count == 0
        return -first if count == 1

        result
      end

      def div(*nums)
        __divide__(nums, false)
      end

      def idiv(*nums)
        __divide__(nums, true)
      end

      # div and idiv: a left fold with nil at a zero divisor; one value gives
      # its reciprocal and none gives 1.
      def __divide__(nums, integer)
        result = nil
        first = 1
        count = 0
        i = 0
        n = nums.length
        while i < n
          v = nums[i]
          i += 1
          next unless v
          return __divide__(nums.flatten, integer) if v.is_a?(Array)
          return nil if v.nan? || v.infinite?

          count += 1
          if result.nil?
            result = v
            first = v
          else
            return nil if v == 0

            result = integer ? result.idiv(v) : result / v
          end
        end
        return 1 if count == 0
        return (first == 0 ? nil : (integer ? 1.idiv(first) : 1 / first)) if count == 1

        result
      end

      def mul(*nums)
        result = nil
        first = nil
        count = 0
        i = 0
        n = nums.length
        while i < n
          v = nums[i]
          i += 1
          next unless v
          return mul(*nums.flatten) if v.is_a?(Array)
          return nil if v.nan? || v.infinite?

          count += 1
          if result.nil?
            result = v
            first = v
          else
            return 0 if v == 0

            result *= v
          end
        end
        return 1 if count == 0
        return 1 * first if count == 1

        result
      end

      # Comparisons: the last number when each one keeps the order with the
      # one before it (`lt`: each less than the one before), else nil.

      def lt(*nums)
        __compare__(:lt, nums)
      end

      def lte(*nums)
        __compare__(:lte, nums)
      end

      def gt(*nums)
        __compare__(:gt, nums)
      end

      def gte(*nums)
        __compare__(:gte, nums)
      end

      def __compare__(kind, nums)
        result = nil
        i = 0
        n = nums.length
        while i < n
          v = nums[i]
          i += 1
          next unless v
          return __compare__(kind, nums.flatten) if v.is_a?(Array)
          return nil if v.nan? || v.infinite?

          if result.nil?
            result = v
            next
          end

          broken = case kind
                   when :lt then v >= result
                   when :lte then v > result
                   when :gt then v <= result
                   else v < result
                   end
          return nil if broken

          result = v
        end
        result
      end

      # Arrays ----------------------------------------------------------------

      def acopy(array)
        [*array]
      end

      def aget(array, index)
        return nil unless array && index

        array.at(index)
      end

      def alength(array)
        return nil unless array

        array.length
      end

      def amap(array, block)
        return nil unless array && block

        array.map(&block).to_a
      end

      def apply(array, block)
        return nil unless array && block

        block.call(*array)
      end

      # The element comes first, then the aggregate.
      def areduce(array, initial_value, block)
        aggregate = initial_value
        array.each { |e| aggregate = block.call(e, aggregate) }
        aggregate
      end

      def array_hash(*args)
        Hash[*args]
      end

      # Logic -----------------------------------------------------------------

      def and(*values)
        return true if values.empty?

        last = nil
        values.each do |v|
          return nil unless v

          last = v
        end
        last
      end

      def or(*values)
        values.each { |v| return v if v }
        nil
      end

      # Falsy values ahead of the first truthy one are passed over.
      def eq?(*values)
        previous = nil
        values.each do |v|
          return false if previous && v != previous

          previous = v
        end
        true
      end

      def eq_any?(o, *list)
        list.each { |e| return true if o == e }
        false
      end

      # Text ------------------------------------------------------------------

      # Pairs (from, to) in order; an unpaired last argument is ignored and an
      # Array where a pair starts makes the call start over flattened.
      def gsub(string, *from_to_pairs)
        result = string
        i = 0
        n = from_to_pairs.length
        while i < n
          from = from_to_pairs[i]
          return gsub(string, *from_to_pairs.flatten) if from.is_a?(Array)
          break if i + 1 >= n

          result = result.gsub(from, from_to_pairs[i + 1])
          i += 2
        end
        result
      end

      # Pretty printing -------------------------------------------------------

      def pretty_print(o)
        puts(pretty_format(o))
      end

      def pretty_format(o)
        stack = []
        text = if o.is_a?(Hash)
                 pretty_format_hash(o, stack)
               elsif o.is_a?(FWX::OpenEntity)
                 pretty_format_hash(o.as_hash, stack)
               elsif o.is_a?(Array)
                 pretty_format_array(o, stack)
               else
                 pretty_format_object(o, stack)
               end
        "\n" + text.strip + "\n"
      end

      def pretty_format_sort_keys(keys)
        preference = SORT_PREFERENCE
        keys.sort do |a, b|
          ia = preference.index(a)
          ib = preference.index(b)
          if ia && ib
            ia <=> ib
          elsif ia
            -1
          elsif ib
            1
          else
            a.to_s <=> b.to_s
          end
        end
      end

      def pretty_format_hash(o, indentation_stack)
        return REPEAT_TEXT if __pretty_repeat__?(o)

        __pretty_enter__(o)
        begin
          final = '{'
          indentation_stack.push(1)
          keys = pretty_format_sort_keys(o.keys)
          thrash = o[:__thrash_count__]
          keys.delete(:__thrash_count__) if thrash.is_a?(Hash) && thrash.empty? && o.key?(:__thrash_count__)
          last = keys.length - 1
          keys.each_with_index do |k, i|
            v = o[k]
            final << (' ' * add(*indentation_stack)) unless i == 0
            key_text = k.is_a?(Symbol) ? ":#{k}" : k.to_s
            final << key_text << ' '
            if v.is_a?(String)
              final << v.inspect
            elsif v.is_a?(Symbol)
              final << ":#{v}"
            else
              indentation_stack.push(key_text.length + 1)
              final << __pretty_format_value__(v, indentation_stack)
              indentation_stack.pop
            end
            final << "\n" unless i == last
          end
          final << '}'
          indentation_stack.pop
          if final.strip.delete(' ').length < COLLAPSE_WIDTH
            final = final.split("\n").map(&:strip).join(' ').tr("\n", ' ')
          end
          final
        ensure
          __pretty_leave__
        end
      end

      def pretty_format_array(o, indentation_stack)
        return REPEAT_TEXT if __pretty_repeat__?(o)

        __pretty_enter__(o)
        begin
          final = '['
          indentation_stack.push(1)
          last = o.length - 1
          o.each_with_index do |e, i|
            final << __pretty_format_value__(e, indentation_stack)
            final << "\n" << (' ' * add(*indentation_stack)) unless i == last
          end
          final << ']'
          indentation_stack.pop
          final
        ensure
          __pretty_leave__
        end
      end

      def pretty_format_object(o, indentation_stack)
        return ":#{o}" if o.is_a?(Symbol)
        return 'nil' if o.nil?
        return o.to_sf if o.is_a?(Float)

        klass = o.class
        PLAIN_CLASSES.each { |c| return o.to_s if klass.equal?(c) }
        return REPEAT_TEXT if __pretty_repeat__?(o)

        __pretty_enter__(o)
        begin
          pretty_format_hash(__pretty_object_hash__(o), indentation_stack)
        ensure
          __pretty_leave__
        end
      end

      # The Hash an object is printed as: its class, instance variables,
      # methods and attributes.
      def __pretty_object_hash__(o)
        klass = o.class
        # Class#to_s is the name, and still a text for an anonymous class.
        h = { Class: klass.to_s.to_sym }
        o.instance_variables.sort.each { |name| h[name] = o.instance_variable_get(name) }
        own = klass.instance_methods(false)
        attributes = []
        own.each { |m| attributes << m.to_s.chomp('=').to_sym if m.to_s.end_with?('=') }
        methods = own.reject { |m| attributes.include?(m.to_s.delete('=').to_sym) }
        methods.concat(klass.methods(false))
        methods = (methods - OBJECT_EXCLUDED_METHODS).uniq
        h[:Methods] = pretty_format_sort_keys(methods)
        h[:Attributes] = pretty_format_sort_keys(attributes)
        h
      end

      def __pretty_format_value__(v, indentation_stack)
        if v.is_a?(Hash)
          pretty_format_hash(v, indentation_stack)
        elsif v.is_a?(Array)
          pretty_format_array(v, indentation_stack)
        else
          pretty_format_object(v, indentation_stack)
        end
      end

      # The containers being printed, outermost first: a value that contains
      # itself is printed as "..." at its first repeat instead of recursing
      # until the VM's stack gives out.
      def __pretty_path__
        @__pretty_path__ ||= []
      end

      def __pretty_repeat__?(o)
        path = __pretty_path__
        i = 0
        n = path.length
        while i < n
          return true if path[i].equal?(o)

          i += 1
        end
        false
      end

      def __pretty_enter__(o)
        __pretty_path__.push(o)
      end

      def __pretty_leave__
        __pretty_path__.pop
      end

      # Verbose printing ------------------------------------------------------

      def pretty_format_verbose(o)
        __org_s__(__object_to_org__(o))
      end

      def pretty_print_verbose(o)
        puts(pretty_format_verbose(o))
        puts(o.to_s)
        o
      end

      def __object_to_org__(o, opts = {})
        opts[:level] ||= 0
        opts[:path] ||= [:self]
        opts[:path_s] ||= 'self'
        level = opts[:level]
        entity = o.is_a?(FWX::OpenEntity) || o.is_a?(FWX::StrictEntity)
        serialized = !entity && !o.is_a?(Hash) && !o.is_a?(Array) && o.class.name.to_s.include?('FWX::') &&
                     o.respond_to?(:serialize)
        return { level: level, type: :string, contents: o.to_s } unless entity || serialized || o.is_a?(Hash) ||
                                                                       o.is_a?(Array)
        return { level: level, type: :string, contents: REPEAT_TEXT } if __pretty_repeat__?(o)

        __pretty_enter__(o)
        begin
          if o.is_a?(Hash)
            __org_container__(o, o.class.name.to_s.downcase.to_sym, opts) { |k| "[:#{k}]" }
          elsif entity
            __org_container__(o.as_hash, :entity, opts) { |k| ".#{k}" }
          elsif o.is_a?(Array)
            __org_array__(o, opts)
          else
            __object_to_org__(o.serialize, opts)
          end
        ensure
          __pretty_leave__
        end
      end

      # A Hash or an entity's Hash; the block gives a key's path text.
      def __org_container__(hash, type, opts)
        level = opts[:level]
        path = opts[:path]
        path_s = opts[:path_s]
        contents = []
        hash.each do |k, v|
          child_path = path + [k]
          child_path_s = path_s + yield(k)
          child = __object_to_org__(v, { level: level + 1, path: child_path, path_s: child_path_s })
          contents << { level: level + 1, path: child_path, path_s: child_path_s, type: :kvp, key: k,
                        contents: child[:type] == :string ? child[:contents] : child }
        end
        { path: path, path_s: path_s, level: level, type: type, length: hash.length, contents: contents }
      end

      def __org_array__(array, opts)
        level = opts[:level]
        path = opts[:path]
        path_s = opts[:path_s]
        contents = []
        array.each_with_index do |v, i|
          child_path = path + [i]
          child_path_s = path_s + "[#{i}]"
          child = __object_to_org__(v, { level: level + 1, path: child_path, path_s: child_path_s })
          contents << { level: level + 1, path: child_path, path_s: child_path_s, type: :array_entry, index: i,
                        contents: child[:type] == :string ? child[:contents] : child }
        end
        { path: path, path_s: path_s, level: level, type: :array, length: array.length, contents: contents }
      end

      def __org_s__(org, aggregate = nil)
        aggregate ||= String.new
        level = org[:level]
        stars = ('*' * (level + 1)) + ' '
        spaces = ' ' * (level + 2)
        type = org[:type]
        case type
        when :kvp, :array_entry
          if type == :kvp
            key = org[:key]
            aggregate << stars << (key.is_a?(Symbol) ? ":#{key}" : key.to_s) << "\n"
          else
            aggregate << stars << "[#{org[:index]}]\n"
          end
          contents = org[:contents]
          record = contents.is_a?(Hash)
          aggregate << spaces << ":PROPERTIES:\n"
          aggregate << spaces << ':path: ' << org[:path_s].to_s << "\n"
          aggregate << spaces << ':key: ' << org[:key].to_s << "\n" if type == :kvp
          aggregate << spaces << ':value: ' << (record ? contents[:type] : contents).to_s << "\n"
          aggregate << spaces << ":END:\n"
          __org_s__(contents, aggregate) if record
        when :string
          aggregate << stars << org[:contents].to_s << "\n"
        when :array, :hash, :entity
          aggregate << stars << ORG_CONTAINER_HEADINGS[type] << ' (' << org[:path_s].to_s << ")\n"
          aggregate << spaces << ":PROPERTIES:\n"
          aggregate << spaces << ':path: ' << org[:path_s].to_s << "\n"
          aggregate << spaces << ':length: ' << org[:length].to_s << "\n"
          aggregate << spaces << ":END:\n"
          org[:contents].each { |entry| __org_s__(entry, aggregate) }
        else
          raise "#{org} not recognized."
        end
        aggregate
      end

      alias_method :+, :add
      alias_method :-, :sub
      alias_method :/, :div
      alias_method :*, :mul
      alias_method :<, :lt
      alias_method :<=, :lte
      alias_method :>, :gt
      alias_method :>=, :gte
      alias_method :==, :eq?
    end
  end
end
