# The open attribute bag behind args.state and every new_entity: a property
# takes any value at first use and shares the accessor it defines.
module FWX
  # The open attribute bag: a missing property reads as nil and its first
  # read or write defines a real accessor on this class, for every entity.
  class OpenEntity
    include FWX::Geometry

    attr_accessor :__touched__, :__contains_array_indexers__

    RESERVED_KEYS = [:entity_id, :entity_type, :__thrash_count__, :entity_name, :created_at,
                     :global_created_at].freeze

    CONSOLE_HIDDEN_KEYS = [:entity_id, :entity_name, :entity_keys_by_ref, :entity_type, :created_at,
                           :global_created_at, :__thrash_count__].freeze

    OPERATOR_NAMES = [:+, :-, :/, :*].freeze

    alias_method :__original_eq_eq__, :== unless method_defined?(:__original_eq_eq__)
    # Whether a method of that name is there, whatever the properties.
    alias_method :__method_answers__, :respond_to? unless method_defined?(:__method_answers__)

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def initialize(name = nil)
      @__attributes__ = { entity_id: Entity.id! }
      @__attributes__[:entity_name] = name if name
      @__attributes__[:entity_keys_by_ref] = {}
      return unless $nil_punning_trace_enabled

      trace = caller.map { |line| "** #{line}" }.join("\n")
      text = "* INFO: OpenEntity#new invocation occurred (trace_nil_punning!)\n#{trace}"
      $fwx ? $fwx.log_info(text) : log_info(text)
    end

    # The attribute Hash itself, without the array-indexer note.
    def __attribute_hash__
      @__attributes__
    end

    def __reserved_keys__
      RESERVED_KEYS
    end

    def as_hash
      if @__contains_array_indexers__ && !@__array_indexers_noted__
        @__array_indexers_noted__ = true
        log_important("* IMPORTANT:\nThis dynamic entity contains array indexers. You may want to use attributes " \
                      'instead of the hash function to exclude reserved keys which are not numeric.')
      end
      @__attributes__
    end

    # The game's own properties: the reserved keys and the engine's
    # reference table left out.
    def attributes
      @__attributes__.reject { |k, _| RESERVED_KEYS.include?(k) || k == :entity_keys_by_ref }
    end

    # As for any object, a Hash of the properties (the attributes).
    def to_h(&block)
      block ? attributes.to_h(&block) : attributes
    end

    # The accessors of properties are shared by every entity, defined by
    # whichever read one first: an entity answers for its own properties,
    # and not for another's.
    def respond_to?(name, include_private = false)
      key = name.to_sym
      return true if @__attributes__.key?(key)

      text = key.to_s
      return @__attributes__.key?(text.chomp('=').to_sym) if text.end_with?('=') && OpenEntity.__property__?(key)
      return false if OpenEntity.__property__?(key)

      super
    end

    # Whether `name` is an accessor made for a property.
    def self.__property__?(name)
      (@__properties__ ||= {})[name] == true
    end

    def self.__property_defined__(name)
      (@__properties__ ||= {})[name] = true
    end

    def attributes=(*)
      raise Entity::ATTRIBUTES_ASSIGNMENT_ERROR
    end

    def entity_id
      @__attributes__[:entity_id]
    end

    def merge(*opts)
      @__attributes__.merge(*opts)
    end

    def hash
      log_once(:hash_renamed_to_as_hash, Entity::HASH_RENAMED_HELP)
      super
    end

    def ==(other)
      return true if __original_eq_eq__(other)
      return entity_id == other if other.is_a?(Numeric)

      false
    end

    def new_entity(entity_type, init_hash = nil, &block)
      Entity.new_entity(entity_type, init_hash, block)
    end

    def new_entity_strict(entity_type, init_hash = nil, &block)
      Entity.new_entity_strict(entity_type, init_hash, block)
    end

    def created_at_elapsed
      Kernel.tick_count - @__attributes__[:created_at]
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @__attributes__[:global_created_at]
    end

    def old?
      lifetime = @__attributes__[:lifetime]
      return false unless lifetime.is_a?(Numeric)

      created_at_elapsed > lifetime
    end

    def new?(tick_count_override = nil)
      (tick_count_override || Kernel.tick_count) - @__attributes__[:created_at] == 0
    end

    def set!(key, value)
      if key.is_a?(Array)
        key.each { |k| @__attributes__[k.to_sym] = value }
      else
        @__attributes__[key.to_sym] = value
      end
      value
    end

    def clear!
      @__attributes__.clear
      self
    end

    def inspect
      @__attributes__.inspect
    end

    def _inspect(recur_list = nil)
      recur_list ? @__attributes__._inspect(recur_list) : @__attributes__.inspect
    end

    def to_s
      update_entity_keys_by_ref
      @__attributes__.to_s
    end

    # `seen` keeps an entity that holds itself from being walked for ever.
    def __delete_thrash_count__!(seen = {})
      return nil if seen[object_id]

      seen[object_id] = true
      @__attributes__.delete(:__thrash_count__)
      @__attributes__.each_value do |v|
        v.__delete_thrash_count__!(seen) if v.respond_to?(:__delete_thrash_count__!)
      end
      nil
    end

    def update_entity_keys_by_ref
      @__attributes__[:entity_keys_by_ref] = {}
      @__attributes__[:entity_keys_by_ref] = Entity.__keys_by_ref__(@__attributes__)
    end

    def load_entity_data!(data)
      __begin_load__
      __finish_load__(data, data.map { |_, v| Entity.parse_serialization_data(v) })
    end

    # Loading in two steps, the id first and the values (parsed, in the
    # order of data's pairs) once the values below are loaded.
    def __begin_load__
      @__attributes__[:entity_id] = Entity.id!
    end

    def __finish_load__(data, values)
      fresh_id = @__attributes__[:entity_id]
      data.each_with_index { |(k, _), i| @__attributes__[k] = values[i] }
      @__attributes__[:entity_id] = Entity.__checked_load_keys__(data, fresh_id) do |other, main|
        @__attributes__[other] = @__attributes__[main]
      end
      @__attributes__[:entity_keys_by_ref] = {} unless @__attributes__[:entity_keys_by_ref].is_a?(Hash)
      Entity.__see_id__(@__attributes__[:entity_id])
      self
    rescue Exception => e
      raise Entity.__load_failure_text__(data, e)
    end

    # The key paths below this entity, breadth first. The values are read
    # from the attributes themselves: sending a property's name would reach
    # Kernel's function of that name (exit, srand, sleep) for the entity
    # answers those through method_missing.
    def autocomplete_methods
      result = []
      # [key path, value, object ids of the values above it]
      queue = []
      @__attributes__.each { |k, v| queue << [[k], v, [object_id]] unless CONSOLE_HIDDEN_KEYS.include?(k) }
      until queue.empty?
        path, value, above = queue.shift
        result << path.join('.')
        next unless value.respond_to?(:as_hash)

        # A strict entity answers itself, which has no keys to walk.
        hash = value.as_hash
        next unless Hash === hash
        # A state that holds itself further down is not walked again (it
        # would never end).
        next if above.include?(value.object_id) || above.include?(hash.object_id)

        below = above + [value.object_id]
        hash.each do |k, v|
          queue << [path + [k], v, below] if k.is_a?(Symbol) && !CONSOLE_HIDDEN_KEYS.include?(k)
        end
      end
      result
    end

    # Every object answers id and comment with nil; an entity's properties
    # of those names must still read as its own. The first read defines
    # the shared reader, as any other property's does.
    def id
      __get_hash_property__(:id)
    end

    def comment
      __get_hash_property__(:comment)
    end

    # Every object logs with `log`; an entity's property of that name is its
    # own (read without arguments), as a game keeps a message log there.
    def log(*args)
      return super unless args.empty?

      __read_hash_property__(:log)
    end

    # Every object answers primitive_marker with nil; an entity's own marker
    # says how it is drawn in args.outputs.primitives. Read plainly: the
    # outputs ask it of every element, so an absent one arms nothing.
    def primitive_marker
      @__attributes__[:primitive_marker]
    end

    def method_missing(name, *args, &block)
      text = name.to_s
      if block || OPERATOR_NAMES.include?(name) || args.length > 2 || text.end_with?('!') || text.end_with?('?')
        return super
      end

      if name == :[] && args.length == 1
        key = args[0]
        value = @__attributes__[key]
        __arm_nil_punning__(value, key) if value.nil? || value == false
        return value
      end

      if name == :[]= && args.length == 2
        key = args[0]
        current = @__attributes__[key]
        @__contains_array_indexers__ = true if (current.nil? || current == false) && key.is_a?(Integer)
        @__attributes__[key] = args[1]
        return args[1]
      end

      if args.empty?
        # A private method of every object (Kernel's `exit`, `p`, `rand`, or
        # the game's own top-level `tick`) is read here each time instead of
        # through a reader: a reader of that name would take the place of
        # the private method in the entity's own calls on itself.
        return __read_hash_property__(name) if __method_answers__(name, true)

        return __get_hash_property__(name)
      end
      return __set_hash_property__(name, args) if args.length == 1 && text.include?('=')

      nil
    end

    # What the generated reader does, without defining it.
    def __read_hash_property__(name)
      @__touched__ = true
      value = @__attributes__[name]
      __punned_read__(value, name) if (value.nil? || value == false) && !$nil_punning_disabled
      value
    end

    def __get_hash_property__(name)
      OpenEntity.__property_defined__(name)
      OpenEntity.send(:define_method, name) do
        @__touched__ = true
        value = @__attributes__[name]
        __punned_read__(value, name) if (value.nil? || value == false) && !$nil_punning_disabled
        value
      end
      send(name)
    end

    # A nil (or false) read: whatever was armed before gives way to it.
    def __punned_read__(value, name)
      value.unassign_method_missing if value.respond_to?(:unassign_method_missing)
      __arm_nil_punning__(value, name)
    end

    def __set_hash_property__(name, args)
      key = name.to_s.delete('=').to_sym
      OpenEntity.__property_defined__(name)
      OpenEntity.send(:define_method, name) do |value|
        @__touched__ = true
        if value.nil? && !$nil_punning_disabled && value.respond_to?(:unassign_method_missing)
          value.unassign_method_missing
        end
        @__attributes__[key] = value
      end
      send(name, args[0])
      args[0]
    end

    private

    # Hands a nil or false read to nil punning, when the engine has it.
    def __arm_nil_punning__(value, name)
      return unless value.respond_to?(:assign_method_missing)

      thrash_counter = (@__attributes__[:__thrash_count__] ||= {})
      value.assign_method_missing(@__attributes__, name, thrash_counter)
    end
  end
end
