# The fixed-shape entity: its type's properties are fixed when the type is
# first made.
module FWX
  # The fixed-shape entity: attributes are instance variables with accessors
  # that its type's own subclass declares.
  class StrictEntity
    include FWX::Geometry

    attr_accessor :entity_id, :entity_name, :entity_strict, :created_at, :created_at_elapsed,
                  :global_created_at_elapsed, :entity_type, :entity_keys_by_ref

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def initialize(name, init_hash = nil, block = nil)
      @entity_id = Entity.id!
      @entity_name = name
      @entity_type = name
      @created_at = Kernel.tick_count
      # The creation tick; the method of this name computes the time since.
      @global_created_at_elapsed = Kernel.global_tick_count
      @entity_strict = true
      @entity_keys_by_ref = {}
      init_hash.each { |k, v| instance_variable_set("@#{k}", v) } if init_hash
      block.call(self) if block
    end

    def []=(key, value)
      send("#{key}=", value)
    end

    def set!(key, value)
      send("#{key}=", value)
    end

    def [](key)
      send(key)
    end

    def as_hash
      self
    end

    def to_hash
      update_entity_keys_by_ref
      __instance_variable_hash__
    end

    def inspect
      to_hash.inspect
    end

    def to_s
      update_entity_keys_by_ref
      to_hash.to_s
    end

    def clear!
      instance_variables.each { |iv| instance_variable_set(iv, nil) }
      self
    end

    def is_a?(klass)
      Entity.strict_entities[klass] || super
    end

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @global_created_at_elapsed
    end

    def hash
      log_once(:hash_renamed_to_as_hash, Entity::HASH_RENAMED_HELP)
      super
    end

    def attributes=(*)
      raise Entity::ATTRIBUTES_ASSIGNMENT_ERROR
    end

    def __delete_thrash_count__!(_seen = nil)
      nil
    end

    def update_entity_keys_by_ref
      @entity_keys_by_ref = {}
      @entity_keys_by_ref = Entity.__keys_by_ref__(__instance_variable_hash__)
    end

    def load_entity_data!(data)
      __begin_load__
      __finish_load__(data, data.map { |_, v| Entity.parse_serialization_data(v) })
    end

    # As an open entity's: the id first, the parsed values later.
    def __begin_load__
      self[:entity_id] = Entity.id!
    end

    def __finish_load__(data, values)
      fresh_id = @entity_id
      data.each_with_index do |(k, _), i|
        self.class.send(:attr_accessor, k) unless respond_to?(k)
        self[k] = values[i]
      end
      @entity_id = Entity.__checked_load_keys__(data, fresh_id) { |other, main| self[other] = self[main] }
      @entity_keys_by_ref = {} unless @entity_keys_by_ref.is_a?(Hash)
      Entity.__see_id__(@entity_id)
      self
    rescue Exception => e
      raise Entity.__load_failure_text__(data, e)
    end

    def method_missing(name, *_args, &_block)
      raise "* ERROR:\n" \
            "The *strict* entity with name :#{@entity_name} doesn't have the property #{name}. When converting\n" \
            "an open entity to a strict one, every property must be defined when the strict entity is\n" \
            "created: give it in the init Hash or set it in the block of ~new_entity_strict~.\n\n" \
            "Make sure#{name} is defined within args.state.new_entity_strict(:#{@entity_name}) do ... end."
    end

    private

    def __instance_variable_hash__
      result = {}
      instance_variables.each { |iv| result[iv.to_s[1..-1].to_sym] = instance_variable_get(iv) }
      result
    end
  end
end
