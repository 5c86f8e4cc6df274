"""Type stubs of the extension module ``quarvo._quarvo``.

Each public class, attribute and method of the module is declared here with its
type and, in its docstring, its meaning and unit. Units: number densities in
cm⁻³, mixing ratios as mole fractions (mol/mol), photolysis rates in s⁻¹,
pressures in mb (= hPa), temperatures in K, altitudes in km, surface area
densities in µm² cm⁻³, times in seconds or as local-time labels HHMM.
Attributes whose value is an object or a list return a new copy on every read:
changing that copy changes nothing; assign the changed value back.

The module's classes carry these docstrings at run time too (``help()``): the
build takes them from this file.
"""

import os
from typing import Dict, List, Optional, Sequence, Tuple, Union, final

import numpy as np
import numpy.typing as npt

__all__ = [
    "IMPLICIT_SPECIES_NAMES",
    "LONG_LIVED_NAMES",
    "JVALUE_NAMES",
    "QuarvoModel",
    "DiurnConfig",
    "CtmConfig",
    "DiurnBoxSpec",
    "CtmBoxSpec",
    "CustomAtmosphereProfile",
    "No2ConstrainedDiurnConfig",
    "No2ConstrainedDiurnOutput",
    "DiurnOutput",
    "CtmOutput",
    "BoxSnapshot",
    "DiurnBoxTimeSeries",
    "DiurnTimeStep",
    "ImplicitSpecies",
    "LongLivedMixingRatios",
    "JValues",
    "Diagnostics",
]

_Path = Union[str, "os.PathLike[str]"]
_FloatArray = npt.NDArray[np.float64]
_IntArray = npt.NDArray[np.int32]

IMPLICIT_SPECIES_NAMES: Tuple[str, ...]
"""The 40 short-lived (implicit) species, lower case; the position of a name is
the species' index in every per-species record, grid and profile."""

LONG_LIVED_NAMES: Tuple[str, ...]
"""The 19 long-lived species and family totals, lower case, in record order."""

JVALUE_NAMES: Tuple[str, ...]
"""The 52 photolysis rates (J-values), lower case, in record order."""

class PanicException(BaseException):
    """A broken internal invariant of the model; the call that met it is
    abandoned. Not part of ``__all__``; derives from ``BaseException``."""

# ---------------------------------------------------------------------------
# The model

@final
class QuarvoModel:
    """Entry point for the QUARVO photochemical box model.

    Its three runs read the decks in ``data_dir`` (a path, not checked until
    the first run, which refuses one holding a NUL byte), or the built-in
    decks when it is None, afresh every time.

    Examples
    --------
    >>> model = QuarvoModel.with_defaults()
    >>> cfg = DiurnConfig(latitude_deg=0.0, julian_day=120,
    ...                   boxes=[DiurnBoxSpec(altitude_level=25)])
    >>> out = model.run_diurn(cfg)
    >>> o3 = out.species_grid("o3")   # shape (1, n_timesteps)"""

    def __new__(cls, data_dir: Optional[_Path] = None) -> QuarvoModel: ...
    @staticmethod
    def with_defaults() -> QuarvoModel:
        """Create a model using only compiled-in embedded science data. No files needed."""
    @staticmethod
    def from_data_dir(data_dir: _Path) -> QuarvoModel:
        """Create a model that reads science data from *data_dir* at runtime.

        The directory must contain ``fort01.x``, ``fort02.x``, ``fort10_vok06.x``,
        ``fort11_jpl09.x``, ``fort13.x``, ``fort14.x``, ``J_H2O_SZA0.dat``
        (without the initial conditions ``fort02.x`` every box fails, naming it).
        CTM runs additionally need ``fort03_LLM.x``, ``fort05.x``, ``fort51.x``."""
    def run_diurn(self, cfg: DiurnConfig) -> DiurnOutput:
        """Run the diurnal cycle (DIURN + TPATH) mode: the boxes, then the
        control deck's path records, if any (the built-in deck has none):
        after a path every box is returned as the last day of the last
        segment left it, on that segment's time grid and at its level after
        the records' level shifts. Raises ValueError for an invalid
        configuration, an unreadable deck, a ``fort02.x`` whose blocks do not
        match the control deck's counts (naming the count and the block), a
        path record that cannot be read as written or whose level shift takes
        a box out of the levels, a
        J-value that is not finite or is negative, or a run in which every
        box fails (with the first box's reason); boxes that do not converge
        or fail give one RuntimeWarning listing them, which also names a
        ``fort02.x`` that leaves species out (they start at 0; one that ends
        before its NOy, Cly or Bry block fails every box), each box whose
        path days had failed chemistry steps or left a species at 0 or a
        density or long-lived value negative or not finite, and path records
        left unread after 999 segments.
        The first parallel run of two or more boxes in a process issues a
        UserWarning when RAYON_NUM_THREADS (or RAYON_RS_NUM_CPUS) asks for
        more worker threads than the process may use CPUs."""
    def run_diurn_no2_constrained(self, cfg: No2ConstrainedDiurnConfig) -> No2ConstrainedDiurnOutput:
        """Repeat DIURN runs, scaling each box's NOy until its modelled NO2 at
        ``cfg.target_hhmm`` matches ``cfg.observed_no2_cm3`` (cm⁻³). Raises
        ValueError as ``run_diurn`` does (a J-value that is not finite or is
        negative, every box failed); the RuntimeWarning of the final run only, and the worker
        pool's UserWarning once per process, as for ``run_diurn``."""
    def run_ctm(self, cfg: CtmConfig) -> CtmOutput:
        """Run the CTM climatological mode: the boxes of the 2.5° latitude band
        and half-month that contain ``cfg.latitude_deg`` and ``cfg.julian_day``.
        Raises ValueError for an invalid configuration, an unreadable deck, or
        a climatology deck that is missing from the data directory or does not
        hold usable values in the blocks the path averages (the message names
        the deck and the block). Boxes whose chemistry solver steps failed
        give one RuntimeWarning naming each box with its count of failed steps
        (also in ``diagnostics.rafday_warnings``): such a step keeps the
        solution of a shorter step or its first guess, so the box's values are
        not reliable. The warning also names each box left with a negative or
        non-finite density or long-lived value, with the species or family,
        its value and the cause (a family that the control deck's L-LIVED list
        carries, NFLO 1, moves on by its net production with no floor)."""

# ---------------------------------------------------------------------------
# Configurations. Values are converted to their type when set and checked when
# a run starts (ValueError then).

@final
class DiurnBoxSpec:
    """Per-box configuration for a DIURN run. ``altitude_level`` is a 1-based pressure level index."""

    def __new__(
        cls,
        altitude_level: int,
        aerosol_surface_area_um2_cm3: float = 0.25,
        sea_salt_surface_area_um2_cm3: float = 0.0,
        temp_offset_k: float = 0.0,
        altitude_km: Optional[float] = None,
    ) -> DiurnBoxSpec: ...
    altitude_level: int
    """1-based level the box sits on: 1 to 41 of the standard atmosphere, or of
    the custom atmosphere's levels (0 to 255 accepted here)."""
    altitude_km: Optional[float]
    """Altitude of the box in km within a custom atmosphere (placed between its
    levels); None: the box sits on ``altitude_level``."""
    aerosol_surface_area_um2_cm3: float
    """Sulfate aerosol surface area density, µm² cm⁻³, at most 1e4. Default 0.25."""
    sea_salt_surface_area_um2_cm3: float
    """Sea-salt aerosol surface area density, µm² cm⁻³, at most 1e4. Default 0.0."""
    temp_offset_k: float
    """Offset added to the level's temperature, K; the box's temperature must
    stay within 100 to 400 K. Default 0.0."""

@final
class CustomAtmosphereProfile:
    """A user atmosphere of 1 to 81 levels, bottom up (pressure falling), that
    replaces the standard atmosphere of a DIURN run. All lists have the length
    of ``pressure_mb``.

    Start it at the ground: the photolysis rates see only the air of the
    levels given, so an atmosphere that starts higher up lowers them. One whose
    bottom is at 10.6 km lowers the daily-mean J(NO2) of a box at 27 km by
    11.5 % (equator, day 120, the standard atmosphere's levels either way)."""

    def __new__(
        cls,
        pressure_mb: Sequence[float],
        temperature_k: Sequence[float],
        o3: Sequence[float],
        o3_kind: str = "mixing_ratio",
        altitude_km: Optional[Sequence[float]] = None,
        aerosol_surface_area_um2_cm3: Optional[Sequence[float]] = None,
    ) -> CustomAtmosphereProfile: ...
    pressure_mb: List[float]
    """Pressure of each level, mb (1e-6 to 1100)."""
    temperature_k: List[float]
    """Temperature of each level, K (100 to 400)."""
    altitude_km: Optional[List[float]]
    """Altitude of each level, km; None: integrated hydrostatically. Given or
    integrated, each level stands at least 1e-5 km (1 cm) above the one below:
    the photolysis rates of a thinner layer come out wrong."""
    o3: List[float]
    """Ozone of each level, in the unit ``o3_kind`` names; below a mixing
    ratio of 1e-4. Without ``evolve_ozone`` a box that takes its ozone from
    the profile needs at least a mixing ratio of 1e-11 there, and every box
    needs some ozone above it (the photolysis rates see it); levels no box
    uses may hold 0."""
    o3_kind: str
    """Unit of ``o3``: "mixing_ratio" or "vmr" (mole fraction, mol/mol), or
    "number_density", "density", "cm3" or "cm-3" (cm⁻³). Any other text is
    refused when a run starts."""
    aerosol_surface_area_um2_cm3: Optional[List[float]]
    """Aerosol surface area density of each level, µm² cm⁻³ (at most 1e4),
    or None."""

@final
class DiurnConfig:
    """Configuration for a diurnal cycle (DIURN) run."""

    def __new__(
        cls,
        latitude_deg: float = 0.0,
        julian_day: int = 120,
        integration_days: int = 20,
        boxes: Optional[Sequence[DiurnBoxSpec]] = None,
        bromine: bool = True,
        iodine: bool = False,
        parallel_boxes: bool = False,
        cpp_compatibility: bool = False,
        elapsed_time_hours: Optional[Sequence[float]] = None,
        solar_flux_scale: float = 1.0,
        surface_albedo: float = 0.20,
        heterogeneous_chemistry: bool = True,
        radiative_aerosol: bool = False,
        atmosphere: Optional[CustomAtmosphereProfile] = None,
        initial_mixing_ratios: Optional[Sequence[LongLivedMixingRatios]] = None,
        evolve_ozone: bool = False,
    ) -> DiurnConfig:
        """``boxes=None`` gives one box, ``DiurnBoxSpec(15)``."""
    latitude_deg: float
    """Latitude, degrees north (-90 to 90)."""
    julian_day: int
    """Day of the year, 1 to 366."""
    integration_days: int
    """The most days a box may take, 1 to 2147483647: with
    ``cpp_compatibility`` its day-by-day orbits, with ``evolve_ozone`` alone
    its ozone relaxation cycles. The steady-state search (neither switch)
    does not use it."""
    boxes: List[DiurnBoxSpec]
    """The boxes, in box order (at most 25); may be empty when ``atmosphere``
    is given with at most 25 levels (one box per atmosphere level then; a
    longer atmosphere needs explicit boxes). A read returns copies:
    ``cfg.boxes.append(...)`` or ``cfg.boxes[0].temp_offset_k = 5`` changes
    nothing; change a list and assign it (``boxes = cfg.boxes``, then
    ``boxes[0].temp_offset_k = 5``, ``cfg.boxes = boxes``)."""
    bromine: bool
    """Bromine chemistry on; off: the bromine species keep their starting
    densities (scaled to the Bry total) and take part in no reaction."""
    iodine: bool
    """Iodine chemistry on; off removes the iodine species or keeps them as a
    trace."""
    parallel_boxes: bool
    """Run the boxes on worker threads; gives the same bits as a serial run."""
    cpp_compatibility: bool
    """Use the equal-cosine time grid and day-by-day convergence. Without
    ``elapsed_time_hours`` the latitude must be between -89.99 and 89.99: at
    a pole the sun's zenith angle does not change over the day. The grid
    applies to the boxes' own cycle only: path records in the control deck
    replace it, each segment's days running on the control deck's time grid
    for the segment's latitude and declination."""
    elapsed_time_hours: Optional[List[float]]
    """Output time points, hours from local noon, from 0 to 24 (at most 64);
    None: the model's own time grid. They apply to the boxes' own cycle only:
    path records in the control deck replace them, each segment's days (and
    the time series returned after them) running on the control deck's time
    grid for the segment's latitude and declination."""
    solar_flux_scale: float
    """Factor on the solar flux (dimensionless), above 0 and at most 10: ten
    times today's Sun, five times the largest solar-cycle change of any band."""
    surface_albedo: float
    """Surface albedo, 0 to 1."""
    heterogeneous_chemistry: bool
    """Reactions on aerosol surfaces on."""
    radiative_aerosol: bool
    """Aerosol extinction in the radiative transfer on."""
    atmosphere: Optional[CustomAtmosphereProfile]
    """A user atmosphere replacing the standard one; None: the standard
    atmosphere of the decks."""
    initial_mixing_ratios: Optional[List[LongLivedMixingRatios]]
    """Long-lived mole fractions to start each box from, one per box, each
    below 1 (ozone below 1e-4); None: the decks' values. They set the family
    totals; the members start in the proportions of the initial conditions
    (fort02.x), scaled to them. The NOy, Cly, Bry (and, with iodine, Iy)
    totals must be large enough for the box's members to be held to them
    (0, 1e-300 or a total below 1e-20 cm⁻³ is refused): the chemistry solver
    keeps every member of a family above zero. Without ``evolve_ozone``
    ozone must be at least 1e-11 (it stays as given all day, and no air
    holds less)."""
    evolve_ozone: bool
    """Solve ozone as an unknown of the Newton and steady-state searches
    instead of holding it at its long-lived value; every box must then start
    with some ozone."""

@final
class No2ConstrainedDiurnConfig:
    """The settings of a DIURN run whose NOy is scaled, box by box, until the
    modelled NO2 matches an observation."""

    def __new__(
        cls,
        diurn: DiurnConfig,
        observed_no2_cm3: Sequence[float],
        target_hhmm: int,
        iterations: int = 3,
    ) -> No2ConstrainedDiurnConfig: ...
    diurn: DiurnConfig
    """The DIURN settings every run of the iteration starts from (a copy)."""
    observed_no2_cm3: List[float]
    """Observed NO2 number density of each box, cm⁻³, box order; finite and
    above 0. A box whose fit scales its NOy by less than 0.01 or more than 100
    gets a warning naming the observed and modelled NO2; an observation that
    would take NOy to a mole fraction of 1 or more ends the run."""
    target_hhmm: int
    """Local time of the observations, HHMM (0000 to 2359)."""
    iterations: int
    """Correction runs before the final run, at most 500. Default 3. Every
    run is ``run_diurn`` of ``diurn`` with the boxes' NOy scaled, so with 0
    the output is that of ``run_diurn(diurn)``."""

@final
class CtmBoxSpec:
    """Per-box configuration for a CTM run. ``altitude_level`` is a 1-based pressure level index."""

    def __new__(
        cls,
        altitude_level: int,
        aerosol_surface_area_um2_cm3: float = 0.0,
        sea_salt_surface_area_um2_cm3: float = 0.0,
        temp_offset_k: float = 0.0,
    ) -> CtmBoxSpec: ...
    altitude_level: int
    """1-based level of the standard atmosphere, 1 to 41."""
    aerosol_surface_area_um2_cm3: float
    """Sulfate aerosol surface area density, µm² cm⁻³, at most 1e4. Default 0.0."""
    sea_salt_surface_area_um2_cm3: float
    """Sea-salt aerosol surface area density, µm² cm⁻³, at most 1e4. Default 0.0."""
    temp_offset_k: float
    """Offset added to the level's temperature, K; the box's temperature must
    stay within 100 to 400 K. Default 0.0."""

@final
class CtmConfig:
    """Configuration for a CTM climatological run."""

    def __new__(
        cls,
        latitude_deg: float = 60.0,
        julian_day: int = 75,
        integration_days: int = 40,
        boxes: Optional[Sequence[CtmBoxSpec]] = None,
        bromine: bool = True,
        iodine: bool = False,
        solar_flux_scale: float = 1.0,
    ) -> CtmConfig:
        """``boxes=None`` gives four boxes at the levels 10, 15, 20 and 25."""
    latitude_deg: float
    """Latitude, degrees north (-90 to 90)."""
    julian_day: int
    """Day of the year, 1 to 366."""
    integration_days: int
    """Days of integration per box, 1 to 2147483647."""
    boxes: List[CtmBoxSpec]
    """The boxes, in box order (1 to 25). A read returns copies: change a
    list and assign it, as for ``DiurnConfig.boxes``."""
    bromine: bool
    """Bromine chemistry on; off: the bromine species keep their starting
    densities (scaled to the Bry total) and take part in no reaction."""
    iodine: bool
    """Iodine chemistry on."""
    solar_flux_scale: float
    """Factor on the solar flux (dimensionless), above 0 and at most 10: ten
    times today's Sun, five times the largest solar-cycle change of any band."""

# ---------------------------------------------------------------------------
# Values per species or J-value

@final
class ImplicitSpecies:
    """Number densities of the 40 short-lived species, cm⁻³ (read only)."""

    def to_dict(self) -> Dict[str, float]:
        """Return all 40 species as a ``{name: value}`` dict (cm⁻³).
        The keys are in no set order."""
    @property
    def no(self) -> float:
        """NO number density, cm⁻³."""
    @property
    def no2(self) -> float:
        """NO2 number density, cm⁻³."""
    @property
    def no3(self) -> float:
        """NO3 number density, cm⁻³."""
    @property
    def n2o5(self) -> float:
        """N2O5 number density, cm⁻³."""
    @property
    def hno3(self) -> float:
        """HNO3 number density, cm⁻³."""
    @property
    def h(self) -> float:
        """H number density, cm⁻³."""
    @property
    def oh(self) -> float:
        """OH number density, cm⁻³."""
    @property
    def ho2(self) -> float:
        """HO2 number density, cm⁻³."""
    @property
    def h2o2(self) -> float:
        """H2O2 number density, cm⁻³."""
    @property
    def o(self) -> float:
        """O(3P) number density, cm⁻³."""
    @property
    def o3(self) -> float:
        """O3 number density, cm⁻³."""
    @property
    def bro(self) -> float:
        """BrO number density, cm⁻³."""
    @property
    def br(self) -> float:
        """Br number density, cm⁻³."""
    @property
    def hbr(self) -> float:
        """HBr number density, cm⁻³."""
    @property
    def hno2(self) -> float:
        """HNO2 (HONO) number density, cm⁻³."""
    @property
    def hcl(self) -> float:
        """HCl number density, cm⁻³."""
    @property
    def cl(self) -> float:
        """Cl number density, cm⁻³."""
    @property
    def cl2(self) -> float:
        """Cl2 number density, cm⁻³."""
    @property
    def clo(self) -> float:
        """ClO number density, cm⁻³."""
    @property
    def clono2(self) -> float:
        """ClONO2 number density, cm⁻³."""
    @property
    def hno4(self) -> float:
        """HNO4 (HO2NO2) number density, cm⁻³."""
    @property
    def hocl(self) -> float:
        """HOCl number density, cm⁻³."""
    @property
    def brono2(self) -> float:
        """BrONO2 number density, cm⁻³."""
    @property
    def hobr(self) -> float:
        """HOBr number density, cm⁻³."""
    @property
    def h2co(self) -> float:
        """H2CO number density, cm⁻³."""
    @property
    def ch3o2(self) -> float:
        """CH3O2 number density, cm⁻³."""
    @property
    def ch3o2h(self) -> float:
        """CH3OOH number density, cm⁻³."""
    @property
    def oclo(self) -> float:
        """OClO number density, cm⁻³."""
    @property
    def cl2o2(self) -> float:
        """Cl2O2 number density, cm⁻³."""
    @property
    def brcl(self) -> float:
        """BrCl number density, cm⁻³."""
    @property
    def i(self) -> float:
        """I number density, cm⁻³."""
    @property
    def io(self) -> float:
        """IO number density, cm⁻³."""
    @property
    def hoi(self) -> float:
        """HOI number density, cm⁻³."""
    @property
    def iono2(self) -> float:
        """IONO2 number density, cm⁻³."""
    @property
    def hi(self) -> float:
        """HI number density, cm⁻³."""
    @property
    def oio(self) -> float:
        """OIO number density, cm⁻³."""
    @property
    def i2(self) -> float:
        """I2 number density, cm⁻³."""
    @property
    def i2o2(self) -> float:
        """I2O2 number density, cm⁻³."""
    @property
    def i2o3(self) -> float:
        """I2O3 number density, cm⁻³."""
    @property
    def i2o4(self) -> float:
        """I2O4 number density, cm⁻³."""

@final
class JValues:
    """Photolysis rates of the 52 J-values, s⁻¹ (read only)."""

    def to_dict(self) -> Dict[str, float]:
        """Return all 52 J-values as a ``{name: value}`` dict (s⁻¹).
        The keys are in no set order."""
    @property
    def no(self) -> float:
        """Photolysis rate of NO -> N + O, s⁻¹."""
    @property
    def o2(self) -> float:
        """Photolysis rate of O2 -> O + O, s⁻¹."""
    @property
    def o3(self) -> float:
        """Photolysis rate of O3 (all channels), s⁻¹."""
    @property
    def o3_o1d(self) -> float:
        """Photolysis rate of O3 -> O(1D) + O2, s⁻¹."""
    @property
    def h2co_a(self) -> float:
        """Photolysis rate of H2CO -> H + HCO, s⁻¹."""
    @property
    def h2co_b(self) -> float:
        """Photolysis rate of H2CO -> H2 + CO, s⁻¹."""
    @property
    def h2o2(self) -> float:
        """Photolysis rate of H2O2, s⁻¹."""
    @property
    def rooh(self) -> float:
        """Photolysis rate of CH3OOH, s⁻¹."""
    @property
    def no2(self) -> float:
        """Photolysis rate of NO2, s⁻¹."""
    @property
    def no3_x(self) -> float:
        """Photolysis rate of NO3 -> NO2 + O, s⁻¹."""
    @property
    def no3_l(self) -> float:
        """Photolysis rate of NO3 -> NO + O2, s⁻¹."""
    @property
    def n2o5(self) -> float:
        """Photolysis rate of N2O5, s⁻¹."""
    @property
    def hno2(self) -> float:
        """Photolysis rate of HNO2, s⁻¹."""
    @property
    def hno3(self) -> float:
        """Photolysis rate of HNO3, s⁻¹."""
    @property
    def hno4(self) -> float:
        """Photolysis rate of HNO4, s⁻¹."""
    @property
    def clono2(self) -> float:
        """Photolysis rate of ClONO2 (all channels), s⁻¹."""
    @property
    def cl2(self) -> float:
        """Photolysis rate of Cl2, s⁻¹."""
    @property
    def hocl(self) -> float:
        """Photolysis rate of HOCl, s⁻¹."""
    @property
    def oclo(self) -> float:
        """Photolysis rate of OClO, s⁻¹."""
    @property
    def cl2o2(self) -> float:
        """Photolysis rate of Cl2O2, s⁻¹."""
    @property
    def clo(self) -> float:
        """Photolysis rate of ClO, s⁻¹."""
    @property
    def bro(self) -> float:
        """Photolysis rate of BrO, s⁻¹."""
    @property
    def brono2(self) -> float:
        """Photolysis rate of BrONO2 (all channels), s⁻¹."""
    @property
    def hobr(self) -> float:
        """Photolysis rate of HOBr, s⁻¹."""
    @property
    def n2o(self) -> float:
        """Photolysis rate of N2O, s⁻¹."""
    @property
    def cfc11(self) -> float:
        """Photolysis rate of CFC-11 (CFCl3), s⁻¹."""
    @property
    def cfc12(self) -> float:
        """Photolysis rate of CFC-12 (CF2Cl2), s⁻¹."""
    @property
    def cfc113(self) -> float:
        """Photolysis rate of CFC-113 (CF2ClCFCl2), s⁻¹."""
    @property
    def cfc114(self) -> float:
        """Photolysis rate of CFC-114 (CF2ClCF2Cl), s⁻¹."""
    @property
    def cfc115(self) -> float:
        """Photolysis rate of CFC-115 (CF3CF2Cl), s⁻¹."""
    @property
    def ccl4(self) -> float:
        """Photolysis rate of CCl4, s⁻¹."""
    @property
    def ch3cl(self) -> float:
        """Photolysis rate of CH3Cl, s⁻¹."""
    @property
    def ch3ccl3(self) -> float:
        """Photolysis rate of CH3CCl3, s⁻¹."""
    @property
    def ch3br(self) -> float:
        """Photolysis rate of CH3Br, s⁻¹."""
    @property
    def h1211(self) -> float:
        """Photolysis rate of Halon-1211 (CF2ClBr), s⁻¹."""
    @property
    def h1301(self) -> float:
        """Photolysis rate of Halon-1301 (CF3Br), s⁻¹."""
    @property
    def h2402(self) -> float:
        """Photolysis rate of Halon-2402 (CF2BrCF2Br), s⁻¹."""
    @property
    def hcfc22(self) -> float:
        """Photolysis rate of HCFC-22 (CHF2Cl), s⁻¹."""
    @property
    def hcfc123(self) -> float:
        """Photolysis rate of HCFC-123 (CF3CHCl2), s⁻¹."""
    @property
    def hcfc141b(self) -> float:
        """Photolysis rate of HCFC-141b (CH3CFCl2), s⁻¹."""
    @property
    def chbr3(self) -> float:
        """Photolysis rate of CHBr3, s⁻¹."""
    @property
    def ch3i(self) -> float:
        """Photolysis rate of CH3I, s⁻¹."""
    @property
    def cf3i(self) -> float:
        """Photolysis rate of CF3I, s⁻¹."""
    @property
    def ocs(self) -> float:
        """Photolysis rate of OCS, s⁻¹."""
    @property
    def io(self) -> float:
        """Photolysis rate of IO, s⁻¹."""
    @property
    def hoi(self) -> float:
        """Photolysis rate of HOI, s⁻¹."""
    @property
    def iono2(self) -> float:
        """Photolysis rate of IONO2, s⁻¹."""
    @property
    def oio(self) -> float:
        """Photolysis rate of OIO, s⁻¹."""
    @property
    def i2(self) -> float:
        """Photolysis rate of I2, s⁻¹."""
    @property
    def i2o2(self) -> float:
        """Photolysis rate of I2O2, s⁻¹."""
    @property
    def i2o3(self) -> float:
        """Photolysis rate of I2O3, s⁻¹."""
    @property
    def i2o4(self) -> float:
        """Photolysis rate of I2O4, s⁻¹."""

@final
class LongLivedMixingRatios:
    """Mole fractions (mol/mol) of the 19 long-lived species and family totals.
    Constructed with keywords only; every attribute can be assigned (no check
    until a run uses it)."""

    def __new__(
        cls,
        *,
        o3: float = 5.0e-6,
        n2o: float = 300.0e-9,
        noy: float = 10.0e-9,
        ch4: float = 1.7e-6,
        co: float = 50.0e-9,
        clx: float = 3.0e-9,
        cf2cl2: float = 500.0e-12,
        cfcl3: float = 250.0e-12,
        ccl4: float = 90.0e-12,
        ch3cl: float = 550.0e-12,
        ch3ccl3: float = 20.0e-12,
        h2: float = 500.0e-9,
        h2o: float = 5.0e-6,
        nh3: float = 0.0,
        c5h8: float = 0.0,
        brx: float = 20.0e-12,
        ch3br: float = 10.0e-12,
        ocs: float = 500.0e-12,
        iodx: float = 1.0e-12,
    ) -> LongLivedMixingRatios: ...
    def to_dict(self) -> Dict[str, float]:
        """Return all 19 species as a ``{name: value}`` dict (dimensionless mixing ratios).
        The values are mole fractions (mol/mol); the keys are in no set order."""
    o3: float
    """O3 mole fraction (mol/mol). Default 5.0e-6."""
    n2o: float
    """N2O mole fraction (mol/mol). Default 300.0e-9."""
    noy: float
    """Total odd nitrogen (NOy) mole fraction (mol/mol). Default 10.0e-9."""
    ch4: float
    """CH4 mole fraction (mol/mol). Default 1.7e-6."""
    co: float
    """CO mole fraction (mol/mol). Default 50.0e-9."""
    clx: float
    """Total inorganic chlorine (Cly) mole fraction (mol/mol). Default 3.0e-9."""
    cf2cl2: float
    """CFC-12 (CF2Cl2) mole fraction (mol/mol). Default 500.0e-12."""
    cfcl3: float
    """CFC-11 (CFCl3) mole fraction (mol/mol). Default 250.0e-12."""
    ccl4: float
    """CCl4 mole fraction (mol/mol). Default 90.0e-12."""
    ch3cl: float
    """CH3Cl mole fraction (mol/mol). Default 550.0e-12."""
    ch3ccl3: float
    """CH3CCl3 mole fraction (mol/mol). Default 20.0e-12."""
    h2: float
    """H2 mole fraction (mol/mol). Default 500.0e-9."""
    h2o: float
    """H2O mole fraction (mol/mol). Default 5.0e-6."""
    nh3: float
    """NH3 mole fraction (mol/mol). Default 0.0."""
    c5h8: float
    """Isoprene (C5H8) mole fraction (mol/mol). Default 0.0."""
    brx: float
    """Total inorganic bromine (Bry) mole fraction (mol/mol). Default 20.0e-12."""
    ch3br: float
    """CH3Br mole fraction (mol/mol). Default 10.0e-12."""
    ocs: float
    """OCS mole fraction (mol/mol). Default 500.0e-12."""
    iodx: float
    """Total inorganic iodine (Iy) mole fraction (mol/mol). Default 1.0e-12."""

# ---------------------------------------------------------------------------
# Results (read only; Python cannot construct them)

@final
class BoxSnapshot:
    """The result of one box: its densities at a noon of its cycle (DIURN),
    at the end of the last day of path records (DIURN with a path), or at the
    end of its integration (CTM), and its daily-mean J-values. A DIURN box
    whose computation failed holds NaN densities."""

    @property
    def box_index(self) -> int:
        """0-based index of the box in the run."""
    @property
    def altitude_km(self) -> float:
        """Altitude of the box's level, km."""
    @property
    def pressure_mb(self) -> float:
        """Pressure of the box's level, mb."""
    @property
    def temperature_k(self) -> float:
        """Temperature of the box (the level's plus the box's offset), K."""
    @property
    def air_density_cm3(self) -> float:
        """Air number density of the level, cm⁻³."""
    @property
    def implicit(self) -> ImplicitSpecies:
        """Short-lived species, cm⁻³, not daily means (a new copy per read).
        DIURN: the noon where the box's computation ended, after the
        steady-state search the noon that starts its cycle (the first step of
        its time series), with ``cpp_compatibility`` or ``evolve_ozone`` the
        noon that ends it (the last step); in a converged box the two agree to
        its convergence tolerance, in one that did not converge they may not.
        After path records: the noon that ends the last segment's last day,
        the last step of the time series (that day). CTM: the end of the
        box's integration."""
    @property
    def long_lived(self) -> LongLivedMixingRatios:
        """Long-lived mole fractions of the box, mol/mol (a new, writable copy
        per read)."""
    @property
    def jvalues(self) -> JValues:
        """Daily-mean photolysis rates, s⁻¹ (a new copy per read)."""

@final
class DiurnTimeStep:
    """One output time of a DIURN box."""

    @property
    def elapsed_seconds(self) -> float:
        """Monotonic seconds since the noon start of the 24-hour orbit."""
    @property
    def time_hhmm(self) -> int:
        """Local clock label. Both orbit endpoints are noon (1200)."""
    @property
    def implicit(self) -> ImplicitSpecies:
        """Short-lived species at this time, cm⁻³ (a new copy per read)."""

@final
class DiurnBoxTimeSeries:
    """The final 24-hour orbit of one DIURN box; ``len()`` is its number of
    steps."""

    def __len__(self) -> int: ...
    @property
    def box_index(self) -> int:
        """0-based index of the box in the run."""
    @property
    def altitude_km(self) -> float:
        """Altitude of the box, km."""
    @property
    def pressure_mb(self) -> float:
        """Pressure of the box, mb."""
    @property
    def steps(self) -> List[DiurnTimeStep]:
        """The time steps in time order (a new list per read)."""

@final
class Diagnostics:
    """Counters and warnings of a whole run."""

    @property
    def raxloop(self) -> float:
        """Chemistry evaluations inside the chemistry solver's Newton
        iterations (a count, as float), over every orbit and path step the
        run integrated: those of the orbits a box kept and of those it gave
        up (a failed orbit, or the searches and orbits of the periodic stage
        that did not close its cycle), but not those of the steady-state
        search's trial orbits (its Jacobians and line searches)."""
    @property
    def radcount(self) -> float:
        """Calls of the chemistry solver's Newton iteration (a count, as
        float), over the same orbits and steps as ``raxloop``."""
    @property
    def newraf_nonconvergence_count(self) -> int:
        """Implicit time steps that failed after all step cuts. A CTM run, and
        the control deck's path records of a DIURN run, name each box that had
        any, with its count, in ``rafday_warnings``. A DIURN run counts those
        of an orbit that fails its box (the box's warning names them) and
        those of the spin-up days before a box's steady-state search, which no
        warning reports (with ``evolve_ozone`` the box warns). Those of an
        orbit that a box rejects, such as its search's trial orbits or an
        orbit after its last valid cycle (which the box's warning names), are
        not counted. A box's returned cycle holds no failed step, unless path
        records stepped the box on (their warning then names it)."""
    @property
    def rafday_nonconvergence_count(self) -> int:
        """Boxes not converged: the steady-state search did not converge, the
        cycle does not repeat itself (a species above 1 cm⁻³ changing by more
        than 1e-3 from noon to noon; with ``cpp_compatibility``, two noons not
        agreeing to 0.005 after ``integration_days`` orbits, or a later orbit
        that is no valid cycle), or the computation failed. Each has a text in
        ``rafday_warnings``."""
    @property
    def rafday_warnings(self) -> List[str]:
        """Warning texts in the order they were recorded (a new list per read)."""
    @property
    def rafday_max_final_relative_correction(self) -> float:
        """Largest final relative correction of the steady-state searches over
        the boxes (dimensionless)."""
    @property
    def rafday_max_correction_iterations(self) -> int:
        """Largest number of steady-state iterations over the boxes."""

# ---------------------------------------------------------------------------
# Outputs. Every array is a new float64 (time_hhmm: int32) NumPy array.
# Names are case-insensitive and may carry surrounding white space; an unknown
# name raises ValueError listing the valid ones.

@final
class DiurnOutput:
    """The result of a DIURN run; ``len()`` is the number of boxes."""

    def __len__(self) -> int: ...
    @property
    def boxes(self) -> List[BoxSnapshot]:
        """Snapshot of each box: its densities at a noon (not daily means;
        which noon: ``BoxSnapshot.implicit``), its long-lived mole
        fractions and its daily-mean J-values (a new list per read)."""
    @property
    def time_series(self) -> List[DiurnBoxTimeSeries]:
        """Full diurnal time series for each box: its final 24-hour orbit
        (after path records the last segment's last day), in box order (a new
        list per read)."""
    @property
    def diagnostics(self) -> Diagnostics:
        """Counters and warnings of the run."""
    @property
    def altitude_km(self) -> _FloatArray:
        """Box altitudes in km, with shape ``(n_boxes,)``."""
    @property
    def pressure_mb(self) -> _FloatArray:
        """Box pressures in mb, with shape ``(n_boxes,)``."""
    @property
    def temperature_k(self) -> _FloatArray:
        """Box temperatures in K, with shape ``(n_boxes,)``."""
    @property
    def air_density_cm3(self) -> _FloatArray:
        """Box air number densities in cm⁻³, with shape ``(n_boxes,)``."""
    @property
    def elapsed_seconds(self) -> _FloatArray:
        """Shared DIURN coordinate in seconds since the noon start, shape ``(n_timesteps,)``."""
    @property
    def time_hhmm(self) -> _IntArray:
        """Shared cyclic local-time labels in HHMM form, shape ``(n_timesteps,)``."""
    def species_profile(self, species_name: str) -> _FloatArray:
        """Return the noon number densities of an implicit species, one per
        box, with shape ``(n_boxes,)``: the boxes' snapshots (not daily means;
        which noon: ``BoxSnapshot.implicit``), cm⁻³.

        Parameters
        ----------
        species_name:
            A name from ``quarvo.IMPLICIT_SPECIES_NAMES`` (case-insensitive)."""
    def long_lived_profile(self, species_name: str) -> _FloatArray:
        """Return the long-lived mixing ratios of a species, one per box, with
        shape ``(n_boxes,)``: each box's own value (not a daily mean), mol/mol.

        Parameters
        ----------
        species_name:
            A name from ``quarvo.LONG_LIVED_NAMES`` (case-insensitive)."""
    def jvalue_profile(self, jvalue_name: str) -> _FloatArray:
        """Return a daily-mean J-value profile with shape ``(n_boxes,)``, s⁻¹.

        Parameters
        ----------
        jvalue_name:
            A name from ``quarvo.JVALUE_NAMES`` (case-insensitive)."""
    def species_grid(self, species_name: str) -> _FloatArray:
        """Return an implicit species as a 2-D numpy array of shape ``(n_boxes, n_timesteps)``:
        its number density at every time step of every box, cm⁻³.

        Parameters
        ----------
        species_name:
            A name from ``quarvo.IMPLICIT_SPECIES_NAMES`` (case-insensitive)."""
    def jvalue_grid(self, jvalue_name: str) -> _FloatArray:
        """Return daily-mean J-values repeated into a 2-D array of shape
        ``(n_boxes, n_timesteps)``, s⁻¹.

        Parameters
        ----------
        jvalue_name:
            A name from ``quarvo.JVALUE_NAMES`` (case-insensitive)."""

@final
class CtmOutput:
    """The result of a CTM run; ``len()`` is the number of boxes."""

    def __len__(self) -> int: ...
    @property
    def boxes(self) -> List[BoxSnapshot]:
        """Final snapshot of each box: its densities at the end of its
        integration (not daily means) and its daily-mean J-values (a new list
        per read)."""
    @property
    def diagnostics(self) -> Diagnostics:
        """Counters and warnings of the run."""
    @property
    def altitude_km(self) -> _FloatArray:
        """Box altitudes in km, with shape ``(n_boxes,)``."""
    @property
    def pressure_mb(self) -> _FloatArray:
        """Box pressures in mb, with shape ``(n_boxes,)``."""
    @property
    def temperature_k(self) -> _FloatArray:
        """Box temperatures in K, with shape ``(n_boxes,)``."""
    @property
    def air_density_cm3(self) -> _FloatArray:
        """Box air number densities in cm⁻³, with shape ``(n_boxes,)``."""
    def species_profile(self, species_name: str) -> _FloatArray:
        """Return an implicit species as a 1-D numpy array of shape ``(n_boxes,)``:
        its number density at the end of each box's integration, cm⁻³.

        Parameters
        ----------
        species_name:
            See :meth:`DiurnOutput.species_grid` for valid names."""
    def long_lived_profile(self, species_name: str) -> _FloatArray:
        """Return a long-lived mixing ratio as a 1-D array of shape ``(n_boxes,)``,
        mol/mol.

        Parameters
        ----------
        species_name:
            A name from ``quarvo.LONG_LIVED_NAMES`` (case-insensitive)."""
    def jvalue_profile(self, jvalue_name: str) -> _FloatArray:
        """Return a J-value as a 1-D numpy array of shape ``(n_boxes,)``: each
        box's daily mean, s⁻¹.

        Parameters
        ----------
        jvalue_name:
            See :meth:`DiurnOutput.jvalue_grid` for valid names."""

@final
class No2ConstrainedDiurnOutput:
    """The result of an NO2-constrained DIURN run."""

    @property
    def output(self) -> DiurnOutput:
        """The final DIURN run of the iteration (a new copy per read)."""
    @property
    def noy_scale(self) -> List[float]:
        """Final factor on each box's NOy (dimensionless), box order."""
    @property
    def modeled_no2_cm3(self) -> List[float]:
        """Modelled NO2 number density of each box at the target time in the
        final run, cm⁻³: at the step of the box's time series nearest
        ``target_hhmm``, the first of equals, so at 1200 the noon that starts
        the series. That is the snapshot's noon after the steady-state
        search, but not with ``cpp_compatibility`` or ``evolve_ozone`` or
        after path records, whose snapshot is the noon that ends the series,
        24 hours later (after one day at 45°N, declination 20°, from 45°N on
        day 172, a box at level 15 has an NO2 at the starting noon 2.26 %
        above the snapshot's, and 2.24 % above it when fitted to 1e9 cm⁻³ at
        1200; the gap varies with the target)."""
