# Easing curves over ticks (args.easing, Easing): a progress from 0 to 1
# computed from a start tick, the current tick and a duration, shaped by
# the named curves below, by procs taking (x, start_tick, duration), or by
# a spline of cubic Bezier segments sharing the time range equally.
# Simulation thread only.
module FWX
  module Easing
    EASE_EXPENSIVE = 'Easing::ease can be expensive to invoke, consider using Easing.smooth_(start|stop|step) instead.'

    RESOLVE_NAMES = [[:initial, '- initial:    '], [:final, '- final:      '], [:perc, '- perc:       '],
                     [:start_at, '- start_at:   '], [:end_at, '- end_at:     '], [:duration, '- duration:   '],
                     [:tick_count, '- tick_count: '], [:power, '- power:      ']].freeze

    def ease(start_tick, current_tick, duration, *definitions)
      ease_extended(start_tick, current_tick, start_tick + duration,
                    initial_value(*definitions), final_value(*definitions), *definitions)
    end

    # default_before and default_after are accepted and not used. The
    # definitions compose left to right, each result clamped to 0..1.
    def ease_extended(start_tick, current_tick, end_tick, default_before, default_after, *definitions)
      log_once(:consider_smooth!, EASE_EXPENSIVE, include_caller: true)
      definitions.flatten!
      definitions << :identity if definitions.empty?
      duration = end_tick - start_tick
      y = (current_tick - start_tick).fdiv(duration).clamp(0, 1)
      i = 0
      while i < definitions.length
        y = exec_definition(definitions[i], start_tick, duration, y)
        i += 1
      end
      y
    end

    def ease_spline(start_tick, current_tick, duration, spline)
      ease_spline_extended(start_tick, current_tick, start_tick + duration, spline)
    end

    def spline(start_tick, current_tick, duration, spline)
      ease_spline_extended(start_tick, current_tick, start_tick + duration, spline)
    end

    # Before the start the local parameter is negative, and from s = -1 on
    # the segment index counts from the end of the list; further back than
    # the list reaches (or any time before a start with no duration), the
    # spline's first value stands.
    def ease_spline_extended(start_tick, current_tick, end_tick, spline)
      return spline[-1][-1] if current_tick >= end_tick

      t = (current_tick - start_tick).fdiv(end_tick - start_tick)
      s = t.fdiv(1.fdiv(spline.length))
      return spline[0][0] unless s.finite?

      index = s.truncate
      segment = spline[index]
      return spline[0][0] unless segment

      Geometry.cubic_bezier(s - index, segment[0], segment[1], segment[2], segment[3])
    end

    # Only the last definition counts; a nested list is read flattened.
    def initial_value(*definitions)
      exec_definition(__last_definition__(definitions), 0, 10, 0)
    end

    def final_value(*definitions)
      exec_definition(__last_definition__(definitions), 0, 10, 1.0)
    end

    def exec_definition(definition, start_tick, duration, x)
      if definition.is_a?(Symbol)
        Easing.send(definition, x).clamp(0, 1)
      elsif definition.is_a?(Proc)
        definition.call(x, start_tick, duration).clamp(0, 1)
      else
        raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
      end
    end

    def mix(a, b, perc)
      a * (1 - perc) + b * perc
    end

    # Curves of one argument ---------------------------------------------------

    def identity(x)
      x
    end

    def flip(x)
      1 - x
    end

    def quad(x)
      x * x
    end

    def cube(x)
      x * x * x
    end

    def quart(x)
      x * x * x * x
    end

    def quint(x)
      x * x * x * x * x
    end

    def smooth_start_quad(x)
      x * x
    end

    def smooth_start_cube(x)
      x * x * x
    end

    def smooth_start_quart(x)
      x * x * x * x
    end

    def smooth_start_quint(x)
      x * x * x * x * x
    end

    def smooth_stop_quad(x)
      1 - (1 - x) * (1 - x)
    end

    def smooth_stop_cube(x)
      1 - (1 - x) * (1 - x) * (1 - x)
    end

    def smooth_stop_quart(x)
      1 - (1 - x) * (1 - x) * (1 - x) * (1 - x)
    end

    def smooth_stop_quint(x)
      1 - (1 - x) * (1 - x) * (1 - x) * (1 - x) * (1 - x)
    end

    # Keyword curves: either initial, final and perc, or start_at with
    # end_at or duration (progress by tick_count, from 0 to 1).

    def smooth_start(initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                     tick_count: nil, power: 1, flip: false)
      params = __resolve__(:smooth_start, initial, final, perc, start_at, end_at, duration, tick_count, power)
      r = __smooth_start__(params)
      flip ? 1 - r : r
    end

    def smooth_stop(initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                    tick_count: nil, power: 1, flip: false)
      params = __resolve__(:smooth_stop, initial, final, perc, start_at, end_at, duration, tick_count, power)
      r = __smooth_stop__(params)
      flip ? 1 - r : r
    end

    def smooth_step(initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                    tick_count: nil, power: 1, flip: false)
      params = __resolve__(:smooth_step, initial, final, perc, start_at, end_at, duration, tick_count, power)
      r = mix(__smooth_start__(params), __smooth_stop__(params), 0.5)
      flip ? 1 - r : r
    end

    def __resolve_params__(m:, initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                           tick_count: nil, power: nil)
      __resolve__(m, initial, final, perc, start_at, end_at, duration, tick_count, power)
    end

    # __resolve_params__ without keywords, for the curves' own calls. The
    # percentage form wins when both are given.
    def __resolve__(m, initial, final, perc, start_at, end_at, duration, tick_count, power)
      power ||= 1
      return { initial: initial, final: final, perc: perc, power: power } if initial && final && perc

      if start_at && (end_at || duration)
        tick = tick_count || Kernel.tick_count
        end_at ||= start_at + duration
        perc = (tick - start_at).fdiv(end_at - start_at).clamp(0, 1)
        perc = 0 if start_at > tick
        perc = 1 if end_at < tick
        return { initial: 0, final: 1, perc: perc, power: power }
      end

      given = { initial: initial, final: final, perc: perc, start_at: start_at, end_at: end_at,
                duration: duration, tick_count: tick_count, power: power }
      raise __resolve_error__(m, given)
    end

    def __smooth_start__(params)
      initial = params[:initial]
      initial + params[:perc]**params[:power] * (params[:final] - initial)
    end

    def __smooth_stop__(params)
      initial = params[:initial]
      initial + (1 - (1 - params[:perc])**params[:power]) * (params[:final] - initial)
    end

    def __last_definition__(definitions)
      d = definitions[-1]
      d = d.flatten[-1] if d.is_a?(Array)
      d || :identity
    end

    # Each example shows what was given, and REQUIRED where a value is
    # missing; tick_count is left to its default unless it was given.
    def __resolve_error__(m, given)
      shown = lambda do |name|
        v = given[name]
        v.nil? ? 'REQUIRED' : v.inspect
      end
      rest = given[:tick_count].nil? ? '' : "tick_count: #{given[:tick_count].inspect}, "
      rest += "power: #{given[:power].inspect}"
      text = "* ERROR: Easing::#{m} failed to resolve parameters.\n** Given keyword arguments:\n"
      RESOLVE_NAMES.each { |name, label| text += "#{label}#{given[name].inspect}\n" }
      text += "** Easing::#{m} requires one of the following keyword arguments combinations\n" \
              "*** Percentage-based\n" \
              "Easing.#{m} initial: #{shown.call(:initial)}, final: #{shown.call(:final)}, " \
              "perc: #{shown.call(:perc)}, power: #{given[:power].inspect}\n" \
              "*** Time-based\n" \
              "Easing.#{m} start_at: #{shown.call(:start_at)}, end_at: #{shown.call(:end_at)}, #{rest}\n" \
              "Easing.#{m} start_at: #{shown.call(:start_at)}, duration: #{shown.call(:duration)}, #{rest}\n"
      text
    end

    # Every method above is a module function.
    module_function(*instance_methods(false))
  end
end
