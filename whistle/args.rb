# The `args` that the game's tick receives: the parts of the engine a game
# works with (inputs, outputs, state, grid, audio ...), shortcuts into them,
# render targets, pixel arrays, and the bookkeeping around each tick.
module FWX
  class Args
    # inspect is the text of serialize below (the Args' own), not a dump of
    # every field: the cvars, the runtime and the natives stay out of it.
    include FWX::Serialize

    attr_accessor :cvars, :inputs, :outputs, :audio, :grid, :recording, :geometry, :fn, :state, :temp_state,
                  :runtime, :events, :passes, :wizards, :layout, :easing, :string

    alias fwx runtime

    RESERVED_RENDER_TARGET_NAMES = ['pixel', 'solid'].freeze

    def initialize(runtime, recording)
      @inputs = Inputs.new
      @outputs = FWXTopLevelOutputs.new(args: self)
      @cvars = {}
      $cvars ||= @cvars
      @audio = AudioHash.new
      @passes = []
      if runtime.__state_assigned_to_hash_on_boot__
        @state = {}
        @temp_state = {}
        @state[:tick_count] = -1
      else
        @state = FWX::OpenEntity.new
        @temp_state = FWX::OpenEntity.new
        @state.tick_count = -1
      end
      @runtime = runtime
      @recording = recording
      @grid = Grid.new(runtime)
      @render_targets = {}
      @render_target_sizes = {}
      @pixel_arrays = {}
      @render_targets_render_at = {}
      @geometry = FWX::Geometry
      @fn = FWX::Fn
      @wizards = Wizards.new
      if runtime.orientation == :portrait
        @layout = FWX::Layout.new(@grid.w, @grid.h, 9, 16, runtime.orientation)
      else
        @layout = FWX::Layout.new(@grid.w, @grid.h, 16, 9, runtime.orientation)
      end
      $layout = @layout
      @easing = FWX::Easing
      @string = String
      @events = { resize_occurred: false, raw: [] }
      @audio_ids_before_tick = {}
    end

    def tick_count
      __state_get__(:tick_count)
    end

    def tick_count=(value)
      if @state.is_a?(Hash)
        @state[:tick_count] = value
      else
        @state.tick_count = value
      end
    end

    [:solids, :static_solids, :sprites, :static_sprites, :labels, :static_labels, :lines, :static_lines,
     :borders, :static_borders, :primitives, :static_primitives].each do |name|
      define_method(name) { @outputs.send(name) }
    end

    [:keyboard, :mouse, :controller_one, :controller_two, :controller_three, :controller_four].each do |name|
      define_method(name) { @inputs.send(name) }
    end

    def click
      click = @inputs.mouse.click
      click ? click.point : nil
    end

    def click_at
      click = @inputs.mouse.click
      click ? click.created_at : nil
    end

    def pixel_array(name)
      name = name.to_s
      @pixel_arrays[name] ||= PixelArray.new
    end

    def pixel_arrays
      @pixel_arrays
    end

    def pixel_arrays_clear
      @pixel_arrays.clear
    end

    def clear_pixel_arrays
      pixel_arrays_clear
    end

    def render_target(name)
      name = name.to_s
      if RESERVED_RENDER_TARGET_NAMES.include?(name)
        raise "* ERROR: Unable to create render target with name ~#{name}~.\n" \
              "The render target name ~#{name}~ is reserved/used by Fenwhistle.\n" \
              "Please use another name for your render target.\n"
      end

      data = @outputs.render_targets.__data__
      target = @render_targets[name]
      unless target
        size = @render_target_sizes[name]
        record = {
          id: name,
          initial_position: data.length,
          path: name,
          ready: false,
          ready_at: tick_count + 1,
          global_created_at: @runtime.__global_tick_count__ + 1,
          updated_at: tick_count,
          global_updated_at: @runtime.__global_tick_count__,
          w: size ? size[:w] : @grid.w,
          h: size ? size[:h] : @grid.h
        }
        data[name] = record
        target = RenderTargetOutputs.new(args: self, target: name, background_color_override: [255, 255, 255, 0],
                                         render_target_data: record)
        @render_targets[name] = target
        @passes << target
      end
      record = data[name]
      record[:updated_at] = tick_count
      record[:global_updated_at] = @runtime.__global_tick_count__
      target
    end

    def render_targets
      @render_targets
    end

    def render_targets_clear
      @render_targets.clear
    end

    def clear_render_targets
      render_targets_clear
    end

    def render_targets_render_at
      @render_targets_render_at
    end

    # The sizes a render target keeps when it is asked for again next tick.
    def capture_render_target_sizes
      return if @render_targets.empty?

      @outputs.render_targets.__data__.each do |name, record|
        @render_target_sizes[name] = { w: record[:w], h: record[:h] }
      end
    end

    # Nothing was playing: no ids to remember (most ticks of most games).
    NO_AUDIO_IDS = {}.freeze

    def tick_before
      if @audio.empty?
        @audio_ids_before_tick = NO_AUDIO_IDS
        return
      end
      @audio_ids_before_tick = {}
      @audio.each_value { |v| @audio_ids_before_tick[v.object_id] = true }
    end

    def tick_after
      touches = @inputs.touch
      touches.each_value { |t| t.first_tick_down = false } if touches && !touches.empty?
      @temp_state.clear!
      __clear_events__
      __start_new_sounds__
      unless @render_targets.empty?
        @outputs.render_targets.__data__.each_value { |record| record[:ready] = true }
      end
    end

    def __clear_events__
      return if @runtime.__global_tick_count__ < 0

      @events[:orientation_changed] = false
      $grid.orientation_changed = false if $grid
      @events[:resize_occurred] = false
      @events[:raw].clear
    end

    def reset
      self.tick_count = @runtime.__tick_count__ if @state
      @outputs.reset
      @audio.clear
      __clear_events__
      @render_targets_render_at.clear
    end

    def serialize
      {
        state: __as_hash__(@state),
        temp_state: __as_hash__(@temp_state),
        inputs: __serialized__(@inputs),
        passes: __serialized__(@passes),
        outputs: __serialized__(@outputs),
        grid: __serialized__(@grid)
      }
    end

    def to_s
      inspect
    end

    def destructure
      [@grid, @inputs, @state, @outputs, @runtime, @passes]
    end

    def autocomplete_methods
      [:inputs, :outputs, :fwx, :state, :geometry, :audio, :grid, :layout, :fn]
    end

    def method_missing(name, *args, &block)
      if args.length <= 1 && __state_has_key__(name)
        raise NoMethodError, "* ERROR - :#{name} method missing on ~#{self.class.name}~.\n" \
                             "The method named\n" \
                             "  :#{name}\n" \
                             "doesn't exist on ~#{self.class.name}~, but it is a property of ~args.state~.\n" \
                             "Did you forget ~.state~ before ~.#{name}~?\n"
      end
      super
    end

    def respond_to_missing?(name, include_private = false)
      super
    end

    private

    # Sounds added in this tick start silent for one synchronisation, then
    # take their own gain, so they begin in step with the mixer.
    def __start_new_sounds__
      return if @audio.empty?

      fresh = []
      @audio.each_value do |v|
        next if @audio_ids_before_tick[v.object_id]
        next unless v.is_a?(Hash)

        fresh << [v, v[:gain] || 1.0, v[:playtime] || 0.0]
        v[:gain] = 0
      end
      return if fresh.empty?

      # One pass covers every entry, so one per phase does what a pass per
      # new entry would, without n^2 work.
      @runtime.update_simulation_audio_state
      fresh.each do |v, gain, playtime|
        v[:playtime] = playtime
        v[:gain] = gain
      end
      @runtime.update_simulation_audio_state
    end

    def __state_get__(key)
      @state.is_a?(Hash) ? @state[key] : @state.send(key)
    end

    def __state_has_key__(name)
      return @state.key?(name) if @state.is_a?(Hash)

      @state.respond_to?(:as_hash) && @state.as_hash.key?(name)
    end

    # A state as a Hash: a strict entity's to_hash, an open entity's
    # attributes.
    def __as_hash__(value)
      return value if value.is_a?(Hash)
      return value.to_hash if value.respond_to?(:to_hash)

      value.respond_to?(:as_hash) ? value.as_hash : value
    end

    def __serialized__(value)
      value.respond_to?(:serialize) ? value.serialize : value
    end
  end
end
