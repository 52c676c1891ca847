# AttrFWX: a class that includes it (attr_fwx) answers the parts of args
# directly. The readers fetch once and keep the value from then on.
module AttrFWX
  attr_accessor :args

  def keyboard
    @keyboard ||= args.inputs.keyboard
  end

  [:grid, :state, :temp_state, :inputs, :outputs, :fwx, :passes, :pixel_arrays, :geometry, :layout, :easing,
   :audio, :events, :cvars].each do |name|
    ivar = :"@#{name}"
    define_method(name) do
      value = instance_variable_get(ivar)
      return value unless value.nil?

      instance_variable_set(ivar, args.send(name))
    end
  end

  def new_entity(entity_type, init_hash = nil, &block)
    state.new_entity(entity_type, init_hash, &block)
  end

  def new_entity_strict(entity_type, init_hash = nil, &block)
    state.new_entity_strict(entity_type, init_hash, &block)
  end

  def tick_count
    Kernel.tick_count
  end

  def global_tick_count
    Kernel.global_tick_count
  end
end
