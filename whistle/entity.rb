# Entities: the factory and id counter behind args.state and new_entity.
# Open ones are in open_entity.rb, strict ones in strict_entity.rb, saving
# and loading state in serialize.rb. Runs on the simulation thread.
module FWX
  # Filled by geometry.rb, which loads later; entities include it.
  module Geometry
  end

  # Factory and id counter of both kinds of entity.
  class Entity
    @id = 0

    def self.id!
      @id += 1
    end

    def self.__reset_id__!
      @id = 0
    end

    # A loaded entity keeps its saved id; later ids must not repeat it.
    def self.__see_id__(id)
      @id = id if id.is_a?(Integer) && id > @id
    end

    def self.strict_entities
      @strict_entities ||= {}
    end

    def self.new_entity(entity_type, init_hash = nil, block = nil)
      entity = OpenEntity.new(entity_type)
      entity.__attribute_hash__[:entity_type] = entity_type
      entity.__attribute_hash__[:created_at] = Kernel.tick_count
      entity.__attribute_hash__[:global_created_at] = Kernel.global_tick_count
      init_hash.each { |k, v| entity.__attribute_hash__[k] = v } if init_hash
      block.call(entity) if block
      entity
    end

    def self.new_entity_strict(entity_type, init_hash = nil, block = nil)
      klass = strict_entities[entity_type]
      unless klass
        init_hash ||= {}
        prototype = new_entity(entity_type, init_hash, block)
        keys = init_hash.keys
        prototype.__attribute_hash__.each_key { |k| keys << k unless init_hash.key?(k) }
        klass = Class.new(StrictEntity)
        keys.each { |k| klass.send(:attr_accessor, k) }
        strict_entities[entity_type] = klass
      end
      klass.new(entity_type, init_hash, block)
    end

    def self.parse_serialization_data(value)
      if value.is_a?(Hash) && value[:entity_id] && value[:entity_strict]
        new_entity_strict(value[:entity_name], value).load_entity_data!(value)
      elsif value.is_a?(Hash) && value[:entity_id]
        OpenEntity.new.load_entity_data!(value)
      elsif value.is_a?(Array)
        value.map { |v| parse_serialization_data(v) }
      else
        value
      end
    end

    HASH_RENAMED_HELP = "* WARNING:\n" \
                        "Entity#hash has been renamed to Entity#as_hash so as not to clober Object#hash.\n" \
                        "Use Entity#as_hash to get the entity's attributes as a Hash; Entity#hash now\n" \
                        "returns the object's hash number, as it does for every other object."

    ATTRIBUTES_ASSIGNMENT_ERROR = '* ERROR: You cannot use the property ~attributes~ for an object under ' \
                                  '~args.state~ because it would overwrite ~Object::attributes~. ' \
                                  'Please pick a different property name.'

    # Shared by open and strict entities: which keys hold the same object,
    # each later key pointing at the first one.
    def self.__keys_by_ref__(pairs)
      groups = {}
      order = []
      pairs.each do |k, v|
        next if v.is_a?(Symbol) || v.is_a?(Integer) || v.is_a?(Float) || v.is_a?(String)

        id = v.object_id
        unless groups[id]
          groups[id] = []
          order << id
        end
        groups[id] << k
      end
      refs = {}
      order.each do |id|
        keys = groups[id]
        next if keys.length < 2

        keys[1..-1].each { |k| refs[k] = keys[0] }
      end
      refs
    end

    def self.__load_failure_text__(data, e)
      "* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n#{data}\n#+end_src\n\n" \
        "The save data looks to be corrupt.\n\n** INNER EXCEPTION:\n#{e}"
    end
  end
end
